// One end of a TLS 1.3 connection keyed by an external pre-shared key, as plain code over
// bytes: the transport hands it what arrived and sends what it gives back.
//
// Both ends hold the same 256-bit key (from the invitation) and nothing else: no certificate,
// no name. The handshake runs in psk_dhe_ke mode, so every conversation also gets keys of its
// own from an ephemeral Diffie-Hellman exchange (forward secrecy), and completes only when both
// ends hold the key, which authenticates each to the other. No session tickets, no early data.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "link/link_key.h"

struct ssl_st;

namespace plx {

class SecureChannel {
 public:
  enum class Role { client, server };
  enum class Status {
    handshaking,
    established,
    closed,  // the peer has closed its end with close_notify
    failed,  // a handshake that failed (a wrong or missing key, not TLS), or a broken record
  };

  // The channel holds `key` until its handshake ends, then wipes what it and OpenSSL hold of
  // it. A null key makes a channel whose handshake fails.
  SecureChannel(Role role, std::shared_ptr<const LinkKey> key);
  ~SecureChannel();
  SecureChannel(const SecureChannel&) = delete;
  SecureChannel& operator=(const SecureChannel&) = delete;

  // A client's first flight, onto the end of `out`; nothing for a server.
  void start(std::string& out);
  // Takes bytes from the network. What is to be sent goes onto the end of `out`, what was
  // decrypted onto the end of `plain`. Once failed or closed it takes nothing more.
  Status receive(std::string_view bytes, std::string& out, std::string& plain);
  // Encrypts `plain` onto the end of `out`; needs an established channel.
  void send(std::string_view plain, std::string& out);
  // The close_notify alert onto the end of `out`, once; nothing unless established.
  void close(std::string& out);

  Status status() const { return status_; }

 private:
  void handshake_done();
  void drain(std::string& out);
  Status fail();

  ssl_st* ssl_ = nullptr;
  std::shared_ptr<const LinkKey> key_;
  Status status_ = Status::handshaking;
  bool closing_ = false;

  friend struct ChannelCallbacks;
};

}  // namespace plx
