/*
 * Supplies a certificate and its private key as PEM text, either read from files or generated with
 * OpenSSL. For a directory, an existing pair is read back, half a pair is an error, and with
 * neither file there a new pair is built in memory and then written out. Generation checks the
 * names first, then fills in key, serial, validity, names and extensions, and signs last. OpenSSL
 * objects are held by owning pointers, so an exception at any step frees them, and errors leave as
 * MailDropError.
 */
#include "maildrop/certificate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "maildrop/mail_drop.h"

namespace plx::maildrop {
namespace {

// The free function is part of the type, so the deleter has no state and each alias below frees
// with the function that fits its OpenSSL type.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Reports the oldest error in OpenSSL's queue for this thread and empties the rest, so that a
// later failure does not report a leftover of this one.
[[noreturn]] void fail(const std::string& what) {
  char text[256] = "unknown error";
  if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  throw MailDropError("cannot make the TLS certificate: " + what + ": " + text);
}

bool is_address(const std::string& name) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

bool is_dns_name(const std::string& name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The certificate stands as both issuer and subject in the context, as it signs itself. The "hash"
// value is computed from the subject's public key, so the key must be set before this is called
// for it. X509_add_ext stores a copy, and `ext` frees its own.
void add_extension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) fail("extension " + value);
}

std::string to_pem(const std::function<int(BIO*)>& write) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) fail("PEM encoding");
  char* data = nullptr;
  // `data` points into memory that the BIO owns, so the text is copied into a string before `bio`
  // goes.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string read_file(const std::string& path, const std::string& what) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw MailDropError("cannot read the " + what + " " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_new_file(const std::string& path, const std::string& text, mode_t mode) {
  // O_EXCL makes this fail rather than overwrite a file that is already there, and the mode
  // applies from the moment the file exists, so the key is never readable by others in between.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw MailDropError("cannot write " + path + ": " + std::strerror(errno));
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                  ::fsync(fd) == 0;
  // Kept before close(), which may set errno anew. close() comes first in the condition below so
  // that the descriptor is closed even when writing failed.
  const int saved = errno;
  if (::close(fd) != 0 || !ok) {
    ::unlink(path.c_str());
    throw MailDropError("cannot write " + path + ": " + std::strerror(ok ? errno : saved));
  }
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

bool certificate_name_ok(const std::string& name) {
  return is_address(name) || is_dns_name(name);
}

CertificateFiles make_self_signed(const std::vector<std::string>& names) {
  if (names.empty()) throw MailDropError("cannot make the TLS certificate: no names");
  std::string alt_names;
  for (const std::string& name : names) {
    // Checked, so that no name can add entries or options of its own to the extension text.
    if (is_address(name)) {
      alt_names += (alt_names.empty() ? "IP:" : ",IP:") + name;
    } else if (is_dns_name(name)) {
      alt_names += (alt_names.empty() ? "DNS:" : ",DNS:") + name;
    } else {
      throw MailDropError("cannot make the TLS certificate: \"" + name +
                          "\" is neither a host name nor an address");
    }
  }

  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("key");
  Cert cert(X509_new());
  // The version field counts from zero: 2 means X.509 v3, the version that has extensions.
  if (!cert || X509_set_version(cert.get(), 2) != 1) fail("certificate");
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) fail("serial number");
  serial[0] &= 0x7F;  // positive
  Bignum number(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!number || BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    fail("serial number");
  }
  // An hour back, for clocks of clients that run a little behind.
  if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * 24 * 3600) == nullptr) {
    fail("validity");
  }
  // Points into the certificate, which keeps ownership, so entries added to it change the
  // certificate directly. Using the same name as issuer is what makes it self-signed.
  X509_NAME* subject = X509_get_subject_name(cert.get());
  const auto text = [](const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.c_str());
  };
  if (X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, text("parlix mail drop"), -1, -1, 0) !=
          1 ||
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, text(names[0]), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), subject) != 1 ||
      X509_set_pubkey(cert.get(), key.get()) != 1) {
    fail("subject");
  }
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), NID_subject_key_identifier, "hash");
  add_extension(cert.get(), NID_subject_alt_name, alt_names);
  // Comes after every other change, because the signature covers the names, the key and the
  // extensions. The return value is the signature's size, with 0 for failure.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) fail("signature");

  CertificateFiles out;
  out.certificate_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
  // No cipher and no passphrase are given, so the key's PEM is unencrypted; on disk only the file
  // mode protects it.
  out.key_pem = to_pem([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  out.made = true;
  return out;
}

CertificateFiles certificate_in(const std::string& directory,
                                const std::vector<std::string>& names) {
  const std::string cert_path = directory + "/cert.pem";
  const std::string key_path = directory + "/key.pem";
  const bool have_cert = exists(cert_path), have_key = exists(key_path);
  if (have_cert && have_key) return certificate_from(cert_path, key_path);
  if (have_cert || have_key) {
    throw MailDropError("found " + (have_cert ? cert_path : key_path) + " without " +
                        (have_cert ? key_path : cert_path) +
                        ": remove it to have a new certificate made");
  }
  // A directory that is already there is fine and keeps its mode. Only the last part of the path
  // is made, so its parent must exist.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    throw MailDropError("cannot make " + directory + ": " + std::strerror(errno));
  }
  // Both PEM texts are complete before the first file is written, so a bad name or an OpenSSL
  // failure leaves no half of a pair behind.
  CertificateFiles out = make_self_signed(names);
  // The key first: a certificate file without its key would block the next start.
  write_new_file(key_path, out.key_pem, 0600);
  write_new_file(cert_path, out.certificate_pem, 0644);
  // The result still has `made` set, so a caller can tell a new certificate from one read back,
  // which comes through certificate_from with `made` false.
  out.certificate_path = cert_path;
  return out;
}

// Takes the text as it is: neither parsed nor checked against each other here, so a key that does
// not belong to the certificate is not noticed at this point.
CertificateFiles certificate_from(const std::string& certificate_file,
                                  const std::string& key_file) {
  CertificateFiles out;
  out.certificate_pem = read_file(certificate_file, "certificate file");
  out.key_pem = read_file(key_file, "key file");
  out.certificate_path = certificate_file;
  return out;
}

}  // namespace plx::maildrop
