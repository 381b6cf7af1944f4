// The socket component on secure links, against real TCP on 127.0.0.1: every pair of settings,
// strangers who race the invited person to the port, and what a listener on the path sees.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/write.hpp>

#include "link/link_key.h"
#include "link/link_security.h"
#include "link/secure_channel.h"
#include "net/socket_error.h"
#include "platform/error.h"
#include "platform/text.h"
#include "testing/net/socket_probe.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

constexpr auto off = LinkSecurity::off;
constexpr auto offer = LinkSecurity::offer;
constexpr auto require = LinkSecurity::require;

// Each side gets a context of its own, as two programs would have. A key reaches the waiter only
// when the test notes it there, in place of the invitation.
std::shared_ptr<LinkContext> context(LinkSecurity security) {
  auto c = std::make_shared<LinkContext>();
  c->security = security;
  return c;
}

// Forwards one connection to 127.0.0.1:`target` and keeps every byte that crosses it.
class Relay {
 public:
  // Takes a single connection on a port the system picks. The blocking connect can finish although
  // the target runs on the same thread, because the system completes connections to a listening
  // port by itself. The handlers hold `this`, so the relay must outlive the traffic.
  Relay(asio::io_context& io, std::uint16_t target)
      : acceptor_(io, test::loopback(0)), inner_(io), outer_(io) {
    acceptor_.async_accept(outer_, [this, target](const std::error_code& ec) {
      if (ec) return;
      inner_.connect(test::loopback(target));
      pump(outer_, inner_, a_);
      pump(inner_, outer_, b_);
    });
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  std::string captured;  // both directions, in the order they crossed

 private:
  using tcp = asio::ip::tcp;
  // Handles one direction and starts itself again after each piece. Both directions have a read
  // pending at the same time, so each needs its own buffer.
  void pump(tcp::socket& from, tcp::socket& to, std::array<char, 4096>& buffer) {
    from.async_read_some(asio::buffer(buffer),
                         [this, &from, &to, &buffer](const std::error_code& ec, std::size_t n) {
                           // The end of one direction is passed on as a shutdown of sending only,
                           // so the other direction can still finish. Failure is ignored because
                           // the socket may already be closed.
                           if (ec) {
                             std::error_code ignored;
                             to.shutdown(tcp::socket::shutdown_send, ignored);
                             return;
                           }
                           captured.append(buffer.data(), n);
                           // The blocking write is done with the buffer before the next read fills
                           // it again, which also keeps the bytes in order.
                           asio::write(to, asio::buffer(buffer.data(), n));
                           pump(from, to, buffer);
                         });
  }

  tcp::acceptor acceptor_;
  tcp::socket inner_, outer_;
  std::array<char, 4096> a_, b_;
};

struct SecureLinkSocketTest : ::testing::Test {
  // The caller's side as its sender leaves it: a fresh key offered unless `off`.
  std::shared_ptr<const LinkKey> offer_key(LinkContext& caller) {
    // Null stands for an invitation without a key line, and callers test for it. The key has to be
    // offered before the socket listens, since a listener under `require` refuses to start without
    // one.
    if (caller.security == off) return nullptr;
    auto key = LinkKey::generate();
    caller.keys.offer(key);
    return key;
  }

  asio::io_context io;
};

TEST_F(SecureLinkSocketTest, EveryPairOfSettingsTalksSecurePlainOrNotAtAll) {
  enum class Result { secure, plain, waiter_refused, caller_drops };
  const struct {
    LinkSecurity caller, waiter;
    Result result;
  } cases[] = {
      {off, off, Result::plain},
      {off, offer, Result::plain},
      {off, require, Result::waiter_refused},
      {offer, off, Result::plain},
      {offer, offer, Result::secure},
      {offer, require, Result::secure},
      {require, off, Result::caller_drops},
      {require, offer, Result::secure},
      {require, require, Result::secure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("caller ") + to_string(c.caller) + ", waiter " + to_string(c.waiter));
    auto caller_link = context(c.caller);
    auto waiter_link = context(c.waiter);
    // The waiter's reader notes the key line of the invitation, when there is one.
    if (auto key = offer_key(*caller_link); key && c.waiter != off) {
      // Keys are noted under the address the waiter will connect to. A waiter set to `off` notes
      // none, so with a caller on `require` it connects in the clear although a key was offered.
      waiter_link->keys.note(u"127.0.0.1", key);
    }
    test::Probe caller(io, caller_link);
    test::Probe waiter(io, waiter_link);
    const std::uint16_t port = caller.listen_and_accept();
    waiter.connect(port);

    if (c.result == Result::waiter_refused) {
      // The refusal is an error event on the waiter's side; the loop runs a little longer below to
      // show that the caller heard nothing of it.
      ASSERT_TRUE(test::run_until(io, [&] { return !waiter.log.empty(); }));
      EXPECT_THAT(waiter.log, ElementsAre("Error 12001"));
      EXPECT_EQ(waiter.last_error.Description,
                u"The invitation carries no key: the caller does not offer a secure link");
      EXPECT_EQ(waiter.socket->State(), winsock_state::Error);
      test::run_for(io, std::chrono::milliseconds(100));
      EXPECT_TRUE(caller.log.empty());
      continue;
    }
    if (c.result == Result::caller_drops) {
      // A plain waiter connects and speaks; the caller hangs up without a word.
      ASSERT_TRUE(test::run_until(io, [&] { return waiter.raised("Connect"); }));
      // The waiter has to speak: the caller drops a connection for what it says, and one that
      // stays silent is left open.
      waiter.socket->SendData(u"hello?");
      ASSERT_TRUE(test::run_until(io, [&] { return waiter.raised("Close"); }));
      EXPECT_TRUE(waiter.text.empty());
      EXPECT_TRUE(caller.log.empty());
      // Dropping a connection does not end the listening, so the invited person can still get
      // through.
      EXPECT_EQ(caller.socket->State(), winsock_state::Listening);
      continue;
    }
    ASSERT_TRUE(test::run_until(
        io, [&] { return caller.raised("ConnectionRequest 1") && waiter.raised("Connect"); },
        std::chrono::seconds(10)));
    const char* link = c.result == Result::secure ? "Link secure" : "Link plain";
    // The exact lists also fix the order: the host hears of the connection first and of the kind
    // of link after it.
    EXPECT_THAT(caller.log, ElementsAre("ConnectionRequest 1", link));
    EXPECT_THAT(waiter.log, ElementsAre("Connect", link));

    const String hello = u"hello, caf\u00e9 \U0001F600";
    caller.socket->SendData(hello);
    waiter.socket->SendData(u"hi back");
    // Lengths count UTF-16 units: the emoji takes two, so `hello` is 14 long, and "hi back" is 7.
    ASSERT_TRUE(test::run_until(
        io, [&] { return waiter.text.size() >= hello.size() && caller.text.size() >= 7; }));
    EXPECT_EQ(waiter.text, hello);
    EXPECT_EQ(caller.text, u"hi back");

    // Close sends what was queued, then ends the link: the other side sees its peer close.
    waiter.socket->SendData(u"bye");
    waiter.socket->Close();
    ASSERT_TRUE(test::run_until(io, [&] { return caller.raised("Close"); }));
    EXPECT_EQ(caller.text, u"hi backbye");
    caller.socket->Close();
  }
}

TEST_F(SecureLinkSocketTest, UnderRequireAStrangerFirstNeitherTakesNorEndsTheCall) {
  enum class Stranger { silent, plain_text, tls_without_key, wrong_key };
  const struct {
    const char* name;
    Stranger stranger;
  } cases[] = {
      {"silent", Stranger::silent},
      {"plain text", Stranger::plain_text},
      {"TLS without a key", Stranger::tls_without_key},
      {"a wrong key", Stranger::wrong_key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto caller_link = context(require);
    // Kept by the test so that the invited waiter can be given the same key once the stranger has
    // had its turn.
    const auto key = offer_key(*caller_link);
    test::Probe caller(io, caller_link);
    const std::uint16_t port = caller.listen_and_accept();

    std::unique_ptr<test::RawPeer> raw;
    std::unique_ptr<test::Probe> guesser;
    switch (c.stranger) {
      // There is no wait for an end here: this connection stays open while the real waiter comes
      // in, and is checked again after the call is made.
      case Stranger::silent:
        raw = std::make_unique<test::RawPeer>(io, port);
        raw->start_reading();
        break;
      case Stranger::plain_text:
        raw = std::make_unique<test::RawPeer>(io, port);
        raw->start_reading();
        raw->write("hello, is this the chat?\r\n");
        ASSERT_TRUE(test::run_until(io, [&] { return raw->ended; }));
        break;
      case Stranger::tls_without_key: {
        raw = std::make_unique<test::RawPeer>(io, port);
        raw->start_reading();
        // Only the opening bytes of a handshake are taken from this channel. They are genuine TLS,
        // so the caller has to turn them down for the missing key and not for their form.
        SecureChannel no_key(SecureChannel::Role::client, nullptr);
        std::string hello;
        no_key.start(hello);
        ASSERT_FALSE(hello.empty());
        raw->write(hello);
        ASSERT_TRUE(test::run_until(io, [&] { return raw->ended; }));
        break;
      }
      case Stranger::wrong_key: {
        auto link = context(require);
        // The guesser also requires a secure link, so it needs some key to try at all. That is why
        // it fails with 12002, a key that does not match, and not with 12001, no key.
        link->keys.note(u"127.0.0.1", LinkKey::generate());
        guesser = std::make_unique<test::Probe>(io, link);
        guesser->connect(port);
        ASSERT_TRUE(test::run_until(io, [&] { return !guesser->log.empty(); }));
        EXPECT_THAT(guesser->log, ElementsAre("Error 12002"));
        EXPECT_EQ(guesser->last_error.Description,
                  u"The secure link failed: the other side does not hold the key of the "
                  u"invitation");
        break;
      }
    }
    // The stranger was told nothing: not a byte came back.
    if (raw) {
      EXPECT_EQ(raw->received, "");
    }
    // The caller's host must not have heard of the stranger in any way, not even as an error.
    EXPECT_TRUE(caller.log.empty());

    auto waiter_link = context(require);
    waiter_link->keys.note(u"127.0.0.1", key);
    test::Probe waiter(io, waiter_link);
    waiter.connect(port);
    ASSERT_TRUE(test::run_until(io, [&] { return caller.raised("Link secure"); }));
    // Exactly one request was raised, that of the invited waiter, whatever came before it.
    EXPECT_THAT(caller.log, ElementsAre("ConnectionRequest 1", "Link secure"));
    waiter.socket->SendData(u"it is me");
    ASSERT_TRUE(test::run_until(io, [&] { return caller.text == u"it is me"; }));
    // The silent stranger's connection went with the listener.
    if (c.stranger == Stranger::silent) {
      EXPECT_TRUE(test::run_until(io, [&] { return raw->ended; }));
      EXPECT_EQ(raw->received, "");
    }
  }
}

TEST_F(SecureLinkSocketTest, ACapturedSecureStreamHoldsNoneOfTheText) {
  // The plain row shows that the relay does capture readable words; without it, finding none in
  // the secure row would prove little.
  const struct {
    const char* name;
    LinkSecurity security;
    bool readable;
  } cases[] = {
      {"secure", require, false},
      {"plain, for comparison", off, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto caller_link = context(c.security);
    auto waiter_link = context(c.security);
    // The key is noted by address without a port, so it is still found when the waiter connects to
    // the relay's port instead of the caller's.
    if (auto key = offer_key(*caller_link)) waiter_link->keys.note(u"127.0.0.1", key);
    test::Probe caller(io, caller_link);
    test::Probe waiter(io, waiter_link);
    Relay relay(io, caller.listen_and_accept());
    waiter.connect(relay.port());
    ASSERT_TRUE(test::run_until(io, [&] { return caller.raised("ConnectionRequest 1"); }));

    const String secret = u"meet me at the old mill at midnight";
    caller.socket->SendData(secret);
    waiter.socket->SendData(u"the password is swordfish");
    // "the password is swordfish" is 25 characters long. Both texts must have arrived, and so have
    // crossed the relay, before the capture is searched.
    ASSERT_TRUE(
        test::run_until(io, [&] { return waiter.text == secret && caller.text.size() == 25; }));

    for (const char* word : {"mill", "midnight", "swordfish"}) {
      SCOPED_TRACE(word);
      EXPECT_EQ(relay.captured.find(word) != std::string::npos, c.readable);
    }
    if (!c.readable) {
      // A TLS handshake record starts with the bytes 16 03, so the very first bytes on the wire
      // already belong to the handshake.
      EXPECT_EQ(relay.captured.substr(0, 2), "\x16\x03");
    }
  }
}

TEST_F(SecureLinkSocketTest, AKeyServesOneConversation) {
  auto caller_link = context(require);
  auto waiter_link = context(require);
  // Both contexts get the same key, as if the invitation had been read. The conversation below
  // uses it up on both sides.
  waiter_link->keys.note(u"127.0.0.1", offer_key(*caller_link));
  test::Probe caller(io, caller_link);
  test::Probe waiter(io, waiter_link);
  const std::uint16_t port = caller.listen_and_accept();
  waiter.connect(port);
  ASSERT_TRUE(test::run_until(io, [&] { return waiter.raised("Link secure"); }));
  caller.socket->Close();
  waiter.socket->Close();

  // Neither side kept its key: the caller cannot listen again, the waiter cannot connect.
  try {
    // Listen reports the missing key by throwing, whereas connecting reports it as an error event,
    // so the two sides are checked differently.
    caller.socket->Listen();
    ADD_FAILURE() << "Listen without a key succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), socket_error::kWrongState);
    EXPECT_EQ(e.description(), u"Listen needs the key of an invitation: a secure link is required");
  }
  EXPECT_EQ(caller.socket->State(), winsock_state::Closed);
  // Clears the first conversation's events, so the list below holds only the second attempt. Its
  // error is 12001, the one for a missing key.
  waiter.log.clear();
  waiter.connect(port);
  ASSERT_TRUE(test::run_until(io, [&] { return !waiter.log.empty(); }));
  EXPECT_THAT(waiter.log, ElementsAre("Error 12001"));
}

TEST_F(SecureLinkSocketTest, AnOfferListenerWithAPlainCallerGetsWhatItSaidBeforeTheRequest) {
  auto caller_link = context(offer);
  // A key is on offer, but under `offer` a caller without TLS is still taken.
  offer_key(*caller_link);
  test::Probe caller(io, caller_link);
  const std::uint16_t port = caller.listen_and_accept();
  test::RawPeer plain(io, port);
  // Sent before the caller's host knows of the connection. The listener needs the first bytes to
  // tell TLS from plain text and must still hand them on as data.
  plain.write("first words");
  ASSERT_TRUE(test::run_until(io, [&] { return caller.raised("Link plain"); }));
  ASSERT_TRUE(test::run_until(io, [&] { return caller.text == u"first words"; }));
  // "first words" is 11 characters long and arrives whole in one event, after the request and the
  // link report.
  EXPECT_THAT(caller.log, ElementsAre("ConnectionRequest 1", "Link plain", "DataArrival 11"));
}

}  // namespace
}  // namespace plx
