// Two channels wired to each other in memory: who completes the handshake, what crosses.
#include "link/secure_channel.h"

#include <string>

#include <gtest/gtest.h>

namespace plx {
namespace {

using Status = SecureChannel::Status;

// Hands each side's output to the other until neither has anything to say.
struct Pair {
  Pair(std::shared_ptr<const LinkKey> client_key, std::shared_ptr<const LinkKey> server_key)
      : client(SecureChannel::Role::client, std::move(client_key)),
        server(SecureChannel::Role::server, std::move(server_key)) {
    // The client's first flight waits in to_server until exchange() runs, so a test can look at it
    // before the server has seen anything.
    client.start(to_server);
  }

  void exchange() {
    // The bound of ten rounds ends the loop even if the two ends kept answering each other.
    for (int round = 0; round < 10 && (!to_server.empty() || !to_client.empty()); ++round) {
      // Emptied before the receive calls, since client.receive() appends its answer to this same
      // string for the next round.
      const std::string a = std::exchange(to_server, {});
      wire += a;
      server.receive(a, to_client, server_heard);
      const std::string b = std::exchange(to_client, {});
      wire += b;
      client.receive(b, to_server, client_heard);
    }
  }

  SecureChannel client;
  SecureChannel server;
  std::string to_server, to_client, wire, client_heard, server_heard;
};

TEST(SecureChannelTest, TheSameKeyOnBothEndsMakesALinkThatCarriesTextOnlyEncrypted) {
  const auto key = LinkKey::generate();
  Pair p(key, key);
  EXPECT_EQ(p.to_server.substr(0, 2), std::string("\x16\x03"));  // a handshake record
  p.exchange();
  ASSERT_EQ(p.client.status(), Status::established);
  ASSERT_EQ(p.server.status(), Status::established);

  const std::string secret = "the password is swordfish";
  p.client.send(secret, p.to_server);
  p.server.send("and mine is " + secret, p.to_client);
  p.exchange();
  EXPECT_EQ(p.server_heard, secret);
  EXPECT_EQ(p.client_heard, "and mine is " + secret);
  // wire holds the bytes exchange() carried in both directions, so one search covers both texts.
  EXPECT_EQ(p.wire.find("swordfish"), std::string::npos);

  p.client.close(p.to_server);
  p.exchange();
  // Only the end that reads the close_notify becomes closed; the client that sent it stays
  // established.
  EXPECT_EQ(p.server.status(), Status::closed);
}

TEST(SecureChannelTest, AHandshakeWithoutTheKeyFails) {
  const struct {
    const char* name;
    std::shared_ptr<const LinkKey> client_key;
    std::shared_ptr<const LinkKey> server_key;
  } cases[] = {
      {"wrong key", LinkKey::generate(), LinkKey::generate()},
      {"client has none", nullptr, LinkKey::generate()},
      {"server has none", LinkKey::generate(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p(c.client_key, c.server_key);
    p.exchange();
    EXPECT_NE(p.server.status(), Status::established);
    EXPECT_NE(p.client.status(), Status::established);
    // The client is held only to not being established: receive() returns on a failure without
    // draining, so no alert reaches the client and it can stay handshaking.
    EXPECT_EQ(p.server.status(), Status::failed);
  }
}

TEST(SecureChannelTest, AServerFailsOnBytesThatAreNoTls) {
  SecureChannel server(SecureChannel::Role::server, LinkKey::generate());
  std::string out, plain;
  EXPECT_EQ(server.receive("hello there, this is plain text\r\n", out, plain), Status::failed);
  EXPECT_TRUE(plain.empty());
  // A failed channel returns its status before it looks at the bytes.
  EXPECT_EQ(server.receive("more", out, plain), Status::failed);
}

TEST(SecureChannelTest, ARecordChangedOnTheWayBreaksTheLink) {
  const auto key = LinkKey::generate();
  Pair p(key, key);
  p.exchange();
  // Kept apart from to_server so that the record can be changed before the server gets it.
  std::string record;
  p.client.send("hello", record);
  // A TLS 1.3 record ends with its authentication tag, so one flipped bit in the last byte makes
  // decryption fail as a whole and no text comes out.
  record.back() = static_cast<char>(record.back() ^ 1);
  EXPECT_EQ(p.server.receive(record, p.to_client, p.server_heard), Status::failed);
  EXPECT_TRUE(p.server_heard.empty());
}

}  // namespace
}  // namespace plx
