// The mail transport's upgrade to TLS on the real loop, against a peer on loopback that speaks
// plain first and TLS from its handshake on, with a certificate made for 127.0.0.1.
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include "mail/mail_transport.h"
#include "maildrop/certificate.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

// The server's end of one connection: plain bytes until upgrade(), then TLS.
class Peer {
 public:
  Peer(asio::io_context& io, const maildrop::CertificateFiles& certificate)
      : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        context_(serving(certificate)),
        stream_(io, context_) {
    acceptor_.async_accept(stream_.next_layer(),
                           [this](const std::error_code& ec) { accepted = !ec; });
  }

  ServerName server() const { return {"127.0.0.1", acceptor_.local_endpoint().port(), false}; }
  void send_plain(const std::string& bytes) {
    outgoing_ = bytes;
    asio::async_write(stream_.next_layer(), asio::buffer(outgoing_),
                      [](const std::error_code&, std::size_t) {});
  }
  // Reads exactly `size` plain bytes, so that what follows them (the client's handshake) stays
  // in the socket.
  void read_plain(std::size_t size) {
    plain.resize(size);
    asio::async_read(stream_.next_layer(), asio::buffer(plain),
                     [this](const std::error_code& ec, std::size_t) { plain_done = !ec; });
  }
  // Takes the client's handshake, then reads over TLS until the connection ends.
  void upgrade() {
    stream_.async_handshake(asio::ssl::stream_base::server, [this](const std::error_code& ec) {
      handshake_ok = !ec;
      if (ec) {
        ended = true;
        return;
      }
      read_tls();
    });
  }
  void send_tls(const std::string& bytes) {
    outgoing_ = bytes;
    asio::async_write(stream_, asio::buffer(outgoing_), [](const std::error_code&, std::size_t) {});
  }

  bool accepted = false;
  std::string plain;
  bool plain_done = false;
  std::optional<bool> handshake_ok;
  std::string over_tls;
  bool ended = false;  // the client closed, or the handshake failed

 private:
  // The stream takes the certificate when it is made: the context holds it before.
  static asio::ssl::context serving(const maildrop::CertificateFiles& certificate) {
    asio::ssl::context context(asio::ssl::context::tls_server);
    context.use_certificate_chain(asio::buffer(certificate.certificate_pem));
    context.use_private_key(asio::buffer(certificate.key_pem), asio::ssl::context::pem);
    return context;
  }
  void read_tls() {
    stream_.async_read_some(asio::buffer(buffer_),
                            [this](const std::error_code& ec, std::size_t bytes) {
                              if (ec) {
                                ended = true;
                                return;
                              }
                              over_tls.append(buffer_.data(), bytes);
                              read_tls();
                            });
  }

  tcp::acceptor acceptor_;
  asio::ssl::context context_;
  asio::ssl::stream<tcp::socket> stream_;
  std::string outgoing_;
  std::array<char, 4096> buffer_{};
};

const maildrop::CertificateFiles& loopback_certificate() {
  static const maildrop::CertificateFiles made = maildrop::make_self_signed({"127.0.0.1"});
  return made;
}

// The transport to the peer, trusting its certificate, with what its handlers heard.
struct Client {
  // `received` runs for each piece of bytes that arrives, after it is kept.
  Client(asio::io_context& io, const Peer& peer, std::function<void(std::string_view)> received) {
    auto trust = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    trust->add_certificate_authority(asio::buffer(loopback_certificate().certificate_pem));
    transport = std::make_unique<MailTransport>(
        io, trust, peer.server(), 5s,
        MailTransport::Handlers{
            .connected = [this](bool, const std::string&) { ++heard; },
            .received =
                [this, received = std::move(received)](std::string_view bytes) {
                  ++heard;
                  from_server.append(bytes);
                  received(bytes);
                },
            .tls_started =
                [this] {
                  ++heard;
                  ++tls_started;
                },
            .failed =
                [this](const std::string& text) {
                  ++heard;
                  failures.push_back(text);
                },
        });
  }

  std::unique_ptr<MailTransport> transport;
  int heard = 0;  // handler calls of any kind
  int tls_started = 0;
  std::string from_server;
  std::vector<std::string> failures;
};

TEST(MailTransportTest, WhatWasQueuedGoesOutPlainThenBothWaysAreTls) {
  asio::io_context io;
  Peer peer(io, loopback_certificate());
  Client client(io, peer, [&](std::string_view) {
    if (client.tls_started > 0) return;
    client.transport->write("LAST PLAIN\r\n");
    client.transport->start_tls(5s);
  });
  ASSERT_TRUE(test::run_until(
      io, [&] { return client.heard == 1 && peer.accepted; }, 10s));
  peer.send_plain("220 go ahead\r\n");
  peer.read_plain(std::string("LAST PLAIN\r\n").size());
  ASSERT_TRUE(test::run_until(
      io, [&] { return peer.plain_done; }, 10s));
  EXPECT_EQ(peer.plain, "LAST PLAIN\r\n");

  peer.upgrade();
  ASSERT_TRUE(test::run_until(
      io, [&] { return client.tls_started == 1 && peer.handshake_ok.has_value(); }, 10s));
  EXPECT_EQ(peer.handshake_ok, true);
  client.transport->write("OVER TLS\r\n");
  peer.send_tls("250 fine\r\n");
  ASSERT_TRUE(test::run_until(
      io,
      [&] { return peer.over_tls == "OVER TLS\r\n" && client.from_server.ends_with("fine\r\n"); },
      10s));
  EXPECT_EQ(client.from_server, "220 go ahead\r\n250 fine\r\n");
  EXPECT_TRUE(client.failures.empty());
}

// close() while the handshake of start_tls runs: what was queued waits for the handshake and
// goes out over TLS; with nothing queued the connection is dropped at once, handshake or not.
TEST(MailTransportTest, CloseDuringTheUpgradeWritesWhatWasQueuedOverTlsOrDropsAtOnce) {
  struct Case {
    const char* queued;
    bool handshake_ok;
  };
  for (const Case& c : {Case{"p9 LOGOUT\r\n", true}, Case{"", false}}) {
    SCOPED_TRACE(c.queued);
    asio::io_context io;
    Peer peer(io, loopback_certificate());
    Client client(io, peer, [&](std::string_view) {
      client.transport->start_tls(5s);  // the read is over: the handshake starts now
      client.transport->write(c.queued);
      client.transport->close();
    });
    ASSERT_TRUE(test::run_until(
        io, [&] { return peer.accepted; }, 10s));
    peer.send_plain("+ go ahead\r\n");
    peer.upgrade();
    ASSERT_TRUE(test::run_until(
        io, [&] { return peer.ended; }, 10s));
    EXPECT_EQ(peer.handshake_ok, c.handshake_ok);
    EXPECT_EQ(peer.over_tls, c.queued);
    EXPECT_EQ(client.heard, 2) << "connected and received, and nothing after close()";
  }
}

}  // namespace
}  // namespace plx
