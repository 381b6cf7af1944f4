#include "link/secure_channel.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <stdexcept>

namespace plx {
namespace {

// Both ends name the key by this identity; the key itself is what tells them apart.
constexpr unsigned char kIdentity[] = "parlix-link/v1";
constexpr std::size_t kIdentityLength = sizeof kIdentity - 1;
// TLS_AES_128_GCM_SHA256: its hash, SHA-256, is the one the key is bound to.
constexpr unsigned char kKeyCipher[] = {0x13, 0x01};
constexpr char kCipherSuites[] = "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";

struct ContextDeleter {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

}  // namespace

struct ChannelCallbacks {
  static SecureChannel* channel(SSL* ssl) {
    return static_cast<SecureChannel*>(SSL_get_app_data(ssl));
  }

  // A session that carries the key as its resumption secret: the form OpenSSL takes an
  // external PSK in.
  static SSL_SESSION* key_session(SSL* ssl, const LinkKey& key) {
    const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, kKeyCipher);
    SSL_SESSION* session = SSL_SESSION_new();
    if (cipher == nullptr || session == nullptr ||
        SSL_SESSION_set1_master_key(session, key.bytes().data(), key.bytes().size()) != 1 ||
        SSL_SESSION_set_cipher(session, cipher) != 1 ||
        SSL_SESSION_set_protocol_version(session, TLS1_3_VERSION) != 1) {
      SSL_SESSION_free(session);  // wipes the key it holds
      return nullptr;
    }
    return session;
  }

  static int use_session(SSL* ssl, const EVP_MD* md, const unsigned char** id, std::size_t* idlen,
                         SSL_SESSION** session) {
    *session = nullptr;
    *id = nullptr;
    *idlen = 0;
    const SecureChannel* self = channel(ssl);
    if (self == nullptr || !self->key_) return 1;  // no key: the handshake fails
    const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, kKeyCipher);
    if (md != nullptr && (cipher == nullptr || md != SSL_CIPHER_get_handshake_digest(cipher))) {
      return 1;  // the server chose a hash this key is not bound to
    }
    *session = key_session(ssl, *self->key_);
    if (*session == nullptr) return 0;
    *id = kIdentity;
    *idlen = kIdentityLength;
    return 1;
  }

  static int find_session(SSL* ssl, const unsigned char* identity, std::size_t identity_length,
                          SSL_SESSION** session) {
    *session = nullptr;
    const SecureChannel* self = channel(ssl);
    if (self == nullptr || !self->key_) return 1;
    if (identity_length != kIdentityLength ||
        CRYPTO_memcmp(identity, kIdentity, kIdentityLength) != 0) {
      return 1;  // not our identity: the handshake fails
    }
    *session = key_session(ssl, *self->key_);
    return *session == nullptr ? 0 : 1;
  }

  static SSL_CTX* context(SecureChannel::Role role) {
    static const std::unique_ptr<SSL_CTX, ContextDeleter> client(make(SecureChannel::Role::client));
    static const std::unique_ptr<SSL_CTX, ContextDeleter> server(make(SecureChannel::Role::server));
    return role == SecureChannel::Role::client ? client.get() : server.get();
  }

  static SSL_CTX* make(SecureChannel::Role role) {
    SSL_CTX* ctx = SSL_CTX_new(role == SecureChannel::Role::client ? TLS_client_method()
                                                                   : TLS_server_method());
    if (ctx == nullptr) throw std::runtime_error("cannot make a TLS context");
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(ctx, kCipherSuites);
    // No tickets: a key serves one conversation. Without SSL_OP_ALLOW_NO_DHE_KEX only
    // psk_dhe_ke is offered and accepted.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    if (role == SecureChannel::Role::client) {
      SSL_CTX_set_psk_use_session_callback(ctx, use_session);
    } else {
      SSL_CTX_set_psk_find_session_callback(ctx, find_session);
    }
    return ctx;
  }
};

SecureChannel::SecureChannel(Role role, std::shared_ptr<const LinkKey> key) : key_(std::move(key)) {
  ssl_ = SSL_new(ChannelCallbacks::context(role));
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (ssl_ == nullptr || in == nullptr || out == nullptr) {
    BIO_free(in);
    BIO_free(out);
    SSL_free(ssl_);
    throw std::runtime_error("cannot make a TLS connection");
  }
  BIO_set_mem_eof_return(in, -1);  // an empty input means "more to come"
  SSL_set_bio(ssl_, in, out);
  SSL_set_app_data(ssl_, this);
  if (role == Role::client) {
    SSL_set_connect_state(ssl_);
  } else {
    SSL_set_accept_state(ssl_);
  }
}

SecureChannel::~SecureChannel() {
  SSL_free(ssl_);
}

void SecureChannel::start(std::string& out) {
  if (status_ != Status::handshaking || SSL_is_server(ssl_)) return;
  const int r = SSL_do_handshake(ssl_);
  if (r != 1 && SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) {
    fail();
    return;
  }
  drain(out);
}

SecureChannel::Status SecureChannel::receive(std::string_view bytes, std::string& out,
                                             std::string& plain) {
  if (status_ == Status::failed || status_ == Status::closed) return status_;
  if (!bytes.empty() &&
      BIO_write(SSL_get_rbio(ssl_), bytes.data(), static_cast<int>(bytes.size())) !=
          static_cast<int>(bytes.size())) {
    return fail();
  }
  if (status_ == Status::handshaking) {
    const int r = SSL_do_handshake(ssl_);
    if (r != 1) {
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) return fail();
      drain(out);
      return status_;
    }
    // Only a handshake on the key counts: without one OpenSSL would have needed a
    // certificate, and there is none, but say so rather than rely on it.
    // And only with a key exchange of its own (psk_dhe_ke): a group was negotiated.
    if (SSL_session_reused(ssl_) != 1 || SSL_get_negotiated_group(ssl_) == 0) return fail();
    handshake_done();
  }
  std::array<char, 16 * 1024> buffer;
  for (;;) {
    const int r = SSL_read(ssl_, buffer.data(), static_cast<int>(buffer.size()));
    if (r > 0) {
      plain.append(buffer.data(), static_cast<std::size_t>(r));
      continue;
    }
    const int error = SSL_get_error(ssl_, r);
    if (error == SSL_ERROR_WANT_READ) break;
    if (error == SSL_ERROR_ZERO_RETURN) {
      status_ = Status::closed;
      break;
    }
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return fail();
  }
  OPENSSL_cleanse(buffer.data(), buffer.size());
  drain(out);
  return status_;
}

void SecureChannel::send(std::string_view plain, std::string& out) {
  if (status_ != Status::established || closing_) return;
  while (!plain.empty()) {
    const int r = SSL_write(ssl_, plain.data(),
                            static_cast<int>(std::min<std::size_t>(plain.size(), 1 << 30)));
    if (r <= 0) {
      fail();
      return;
    }
    plain.remove_prefix(static_cast<std::size_t>(r));
  }
  drain(out);
}

void SecureChannel::close(std::string& out) {
  if (status_ != Status::established || closing_) return;
  closing_ = true;
  SSL_shutdown(ssl_);
  ERR_clear_error();
  drain(out);
}

void SecureChannel::handshake_done() {
  status_ = Status::established;
  key_.reset();
  // The session that carried the key keeps it until the connection ends; nothing needs it
  // after the handshake (no tickets, no resumption), so overwrite it now.
  static const std::array<unsigned char, LinkKey::kSize> kZeros{};
  if (SSL_SESSION* session = SSL_get_session(ssl_)) {
    SSL_SESSION_set1_master_key(session, kZeros.data(), kZeros.size());
  }
}

void SecureChannel::drain(std::string& out) {
  BIO* bio = SSL_get_wbio(ssl_);
  const auto pending = BIO_ctrl_pending(bio);
  if (pending == 0) return;
  const std::size_t at = out.size();
  out.resize(at + pending);
  const int r = BIO_read(bio, out.data() + at, static_cast<int>(pending));
  out.resize(at + static_cast<std::size_t>(r > 0 ? r : 0));
}

SecureChannel::Status SecureChannel::fail() {
  // The thread's error queue is shared with every other TLS user on the loop.
  ERR_clear_error();
  status_ = Status::failed;
  key_.reset();
  return status_;
}

}  // namespace plx
