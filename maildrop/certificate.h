// The drop's TLS certificate: given as files, or made by the drop itself (self-signed, EC P-256,
// SHA-256) and kept in its directory so that clients can trust it once and for good.
#pragma once

#include <string>
#include <vector>

namespace plx::maildrop {

struct CertificateFiles {
  std::string certificate_pem;
  std::string key_pem;
  std::string certificate_path;  // empty when held in memory only
  bool made = false;             // made now rather than read
};

// True for a DNS name or a numeric address that a certificate can hold.
bool certificate_name_ok(const std::string& name);

// A self-signed certificate valid for ten years with every name in `names` (DNS names or
// numeric addresses) as a subjectAltName, the first as its common name. Throws MailDropError
// for a name that is neither a DNS name nor an address, or when OpenSSL fails.
CertificateFiles make_self_signed(const std::vector<std::string>& names);

// Reads <directory>/cert.pem and key.pem, or makes them when neither exists (the key with mode
// 0600, the directory 0700). Throws MailDropError when only one exists or on a file error.
CertificateFiles certificate_in(const std::string& directory,
                                const std::vector<std::string>& names);

// Reads a certificate chain and key that the user gave. Throws MailDropError naming the file.
CertificateFiles certificate_from(const std::string& certificate_file, const std::string& key_file);

}  // namespace plx::maildrop
