// The socket on Qt's loop against real TCP on 127.0.0.1: the shared table of misuse, and the
// States, events and errors of TcpSocket. Names come from this binary's own getaddrinfo, which
// knows one name without an address and hands every other name to the system's.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "link/link_key.h"
#include "platform/error.h"
#include "platform/text.h"
#include "qt/qt_socket.h"
#include "testing/net/name_without_address.h"
#include "testing/net/socket_probe.h"
#include "testing/winsock_misuse.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using test::RawPeer;
using ::testing::ElementsAre;
namespace st = winsock_state;
using QtProbe = test::SocketProbe<qt::QtSocket>;

// Runs qt::QtSocket over real loopback connections, all on one thread. Each QtProbe holds a socket
// and writes its events to a log, which the tests compare as text; the other end is a second probe
// or a RawPeer that works on bare bytes. Nothing arrives on its own: run_until() has to be called
// for Qt events and the peers' asio handlers to run, so a test starts an action, waits for a
// condition and then checks. Members are destroyed in reverse order, so the sockets go before the
// network and the peers before the asio context they were made with.
struct QtSocketTest : ::testing::Test {
  // A socket on Qt's loop and what it raised.
  QtProbe& watched(std::shared_ptr<LinkContext> link = nullptr) {
    // The reference returned stays valid as more sockets are added, because a deque does not move
    // its elements when it grows at the end.
    return sockets.emplace_back([&](WinsockEvents events, std::function<void(bool)> established) {
      qt::QtSocket::Link with{std::move(link), {}};
      // Without a context the callback is left out, so sockets of the plain tests log no Link
      // entry.
      if (with.context) with.established = std::move(established);
      // send_limit is read here, so a test that wants another one must change it before it makes
      // the socket.
      return std::make_unique<qt::QtSocket>(network, std::move(events), nullptr, std::move(with),
                                            send_limit);
    });
  }
  // Runs Qt's loop, and the raw peers' asio loop beside it, until `done` or `limit`.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    QElapsedTimer clock;
    clock.start();
    QTimer look;  // wakes the loop to look at the raw peers and at `done`
    look.start(5);
    while (!done() && clock.elapsed() < limit.count()) {
      // An asio context that ran out of handlers is stopped, and poll() would return without doing
      // anything; restart() clears that.
      peers_io.restart();
      peers_io.poll();
      // This may block, but not past the next tick of the timer, so the peers are served about
      // every 5 ms and the limit is noticed.
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Asks once more, so a condition that came true in the last round counts even at the limit.
    return done();
  }
  // A socket that accepted a raw peer's call.
  std::pair<QtProbe*, RawPeer*> accepted() {
    QtProbe& server = watched();
    RawPeer& peer = peers.emplace_back(peers_io, server.listen_and_accept());
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(run_until([&] { return server.socket->State() == st::Connected; }));
    return {&server, &peer};
  }
  // Two sockets connected to each other, on links of `link`.
  std::pair<QtProbe*, QtProbe*> pair(std::shared_ptr<LinkContext> link = nullptr) {
    QtProbe& server = watched(link);
    QtProbe& client = watched(link);
    client.connect(server.listen_and_accept());
    EXPECT_TRUE(run_until([&] {
      return server.socket->State() == st::Connected && client.socket->State() == st::Connected;
    }));
    return {&server, &client};
  }

  qt::QtNetwork network;
  // What the shared table of misuse expects of the sockets it runs on.
  std::shared_ptr<const std::size_t> send_limit =
      std::make_shared<const std::size_t>(testing::kMisuseSendLimit);
  asio::io_context peers_io;
  std::deque<QtProbe> sockets;
  std::deque<RawPeer> peers;
  std::deque<asio::ip::tcp::acceptor> listeners;
  std::deque<test::RefusingPort> refusing;
};

TEST_F(QtSocketTest, MisuseFailsAsTheCallAndLeavesTheStateAlone) {
  std::vector<testing::WinsockMisuse> cases(testing::winsock_misuses().begin(),
                                            testing::winsock_misuses().end());
  // Not a State but a marker that selects its own setup in the switch, which is why the State
  // check after the switch lets it pass.
  constexpr std::int16_t kPortInUse = -1;
  cases.push_back({"Listen on a port in use", kPortInUse, [](Winsock& s) { s.Listen(); }, 10048,
                   u"The port is already in use"});
  for (const testing::WinsockMisuse& c : cases) {
    SCOPED_TRACE(c.name);
    QtProbe* w = nullptr;
    switch (c.state) {
      case st::Closed:
        w = &watched();
        break;
      case st::Listening:
        w = &watched();
        w->socket->Listen();
        break;
      case st::Connected:
        w = accepted().first;
        break;
      // Closing is reached when the other end hangs up; the socket stays there until its own
      // Close().
      case st::Closing: {
        auto [server, peer] = accepted();
        peer->socket.close();
        ASSERT_TRUE(run_until([&] { return server->raised("Close"); }));
        w = server;
        break;
      }
      case st::Error: {
        w = &watched();
        w->connect(refusing.emplace_back(peers_io).port());
        ASSERT_TRUE(run_until([&] { return w->socket->State() == st::Error; }));
        break;
      }
      case kPortInUse:
        w = &watched();
        // The acceptor is bound to a port the system picked, and stays in the deque to hold that
        // port while Listen is tried.
        w->socket->set_LocalPort(
            listeners.emplace_back(peers_io, test::loopback(0)).local_endpoint().port());
        break;
      default:
        FAIL() << "no setup for State " << c.state;
    }
    ASSERT_TRUE(c.state == kPortInUse || w->socket->State() == c.state);
    const std::int16_t before = w->socket->State();
    try {
      c.call(*w->socket);
      ADD_FAILURE() << "no Error thrown";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.number);
      EXPECT_EQ(e.description(), c.description);
    }
    EXPECT_EQ(w->socket->State(), before);
  }
}

TEST_F(QtSocketTest, ARequestSurvivesCloseOfTheListenerAndTheTalkGoesBothWays) {
  QtProbe& server = watched();
  std::vector<std::int16_t> states;
  // The request has to outlive the listener: its id is accepted after Close() has already taken
  // the socket to Closed.
  server.on_request = [&](std::int32_t id) {
    states.push_back(server.socket->State());
    server.socket->Close();
    states.push_back(server.socket->State());
    server.socket->Accept(id);
    states.push_back(server.socket->State());
  };
  server.socket->set_LocalPort(0);
  server.socket->Listen();
  EXPECT_EQ(server.socket->State(), st::Listening);
  ASSERT_NE(server.socket->LocalPort(), 0);
  RawPeer peer(peers_io, server.socket->LocalPort());
  ASSERT_TRUE(run_until([&] { return server.socket->State() == st::Connected; }));
  EXPECT_THAT(states, ElementsAre(st::Listening, st::Closed, st::Connected));
  EXPECT_EQ(server.socket->LocalIP(), u"127.0.0.1");
  // A character cut between arrivals waits for its remaining bytes.
  const std::string bytes = to_utf8(u"h\u00e9\U0001F600");
  // The text is 1 + 2 + 4 = 7 bytes, and the cut after 2 falls inside the second character. The
  // arrivals are reported as 2 and 5, since they count bytes.
  peer.write(bytes.substr(0, 2));
  // Waits for the first arrival to be logged, as both writes could otherwise come in as one.
  ASSERT_TRUE(run_until([&] { return server.log.size() >= 2; }));
  peer.write(bytes.substr(2));
  ASSERT_TRUE(run_until([&] { return server.text == u"h\u00e9\U0001F600"; }));
  peer.start_reading();
  server.socket->SendData(u"bye \U0001F600");
  ASSERT_TRUE(run_until([&] { return peer.received == to_utf8(u"bye \U0001F600"); }));
  peer.socket.close();
  ASSERT_TRUE(run_until([&] { return server.raised("Close"); }));
  EXPECT_EQ(server.log, (std::vector<std::string>{"ConnectionRequest 1", "DataArrival 2",
                                                  "DataArrival 5", "Close"}));
  EXPECT_EQ(server.socket->State(), st::Closing);
  EXPECT_EQ(server.socket->GetData(), u"");
  server.socket->Close();
  EXPECT_EQ(server.socket->State(), st::Closed);
}

TEST_F(QtSocketTest, TheSystemsFailuresArriveAsErrorWithTcpSocketsNumbersAndTexts) {
  const struct Case {
    const char* name;
    std::function<void(QtSocketTest&, QtProbe&)> start;
    std::int16_t number;
    String description;
  } kCases[] = {
      {"a refused connection",
       [](QtSocketTest& t, QtProbe& w) {
         w.connect(t.refusing.emplace_back(t.peers_io).port());
         EXPECT_EQ(w.socket->State(), st::Connecting);
       },
       10061, u"The remote host refused the connection"},
      {"a name without an address",
       [](QtSocketTest&, QtProbe& w) {
         w.connect(4900, test::kNameWithoutAddress);
         EXPECT_EQ(w.socket->State(), st::ResolvingHost);
       },
       11001, u"Host not found"},
      {"a reset",
       [](QtSocketTest& t, QtProbe& w) {
         RawPeer& peer = t.peers.emplace_back(t.peers_io, w.listen_and_accept());
         ASSERT_TRUE(t.run_until([&] { return w.socket->State() == st::Connected; }));
         peer.reset();
       },
       10054, u"The remote host reset the connection"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    QtProbe& w = watched();
    c.start(*this, w);
    // The loop has not run since the failure was set off, so an entry here would mean that it was
    // raised from within the call.
    EXPECT_FALSE(w.raised("Error " + std::to_string(c.number))) << "never inside the call";
    ASSERT_TRUE(run_until([&] { return w.socket->State() == st::Error; }));
    EXPECT_EQ(w.log.back(), "Error " + std::to_string(c.number));
    EXPECT_EQ(w.last_error.Number, c.number);
    EXPECT_EQ(w.last_error.Description, c.description);
    // The number sits in the low 16 bits, so 10061, which is 0x274D, gives 0x800A274D.
    EXPECT_EQ(static_cast<std::uint32_t>(w.last_error.Scode), 0x800A0000u | c.number);
    EXPECT_EQ(w.last_error.Source, u"Winsock");
  }
}

TEST_F(QtSocketTest, ANameIsLookedUpFirstThenConnected) {
  QtProbe& server = watched();
  QtProbe& client = watched();
  client.connect(server.listen_and_accept(), u"localhost");
  EXPECT_EQ(client.socket->State(), st::ResolvingHost);
  ASSERT_TRUE(run_until([&] { return client.raised("Connect"); }));
  EXPECT_EQ(client.socket->State(), st::Connected);
}

TEST_F(QtSocketTest, ACharacterSplitBetweenTwoSendsGoesOutWhole) {
  auto [server, client] = pair();
  const String face = u"\U0001F600";
  // One half of a surrogate pair has no UTF-8 form, so the socket has to hold it back until the
  // second send brings the other half.
  client->socket->SendData(face.substr(0, 1));
  client->socket->SendData(face.substr(1) + u"!");
  ASSERT_TRUE(run_until([&] { return server->text == face + u"!"; }));
  server->socket->SendData(u"back");
  ASSERT_TRUE(run_until([&] { return client->text == u"back"; }));
}

TEST_F(QtSocketTest, CloseStillSendsWhatWasQueuedThenEndsTheConnection) {
  send_limit = nullptr;  // the default limit holds what this sends
  auto [server, peer] = accepted();
  peer->start_reading();
  const String chunk(64 * 1024, u'x');
  // 32 chunks of 65536 one-byte characters make 2097152 bytes. The loop does not run between these
  // calls and Close(), which still reports Closed at once.
  for (int i = 0; i < 32; ++i) server->socket->SendData(chunk);
  server->socket->Close();
  EXPECT_EQ(server->socket->State(), st::Closed);
  ASSERT_TRUE(run_until([&] { return peer->ended; }));
  EXPECT_EQ(peer->received.size(), 32u * chunk.size());
}

TEST_F(QtSocketTest, AHandlerMayDestroyTheSocketAndNothingMoreIsRaised) {
  auto [server, peer] = accepted();
  server->on_data = [&](std::int32_t) { server->socket.reset(); };
  peer->write("one");
  ASSERT_TRUE(run_until([&] { return server->socket == nullptr; }));
  peer->write("two");
  peer->socket.close();
  // A condition that never holds turns this into a plain wait of 200 ms, time for the later bytes
  // and the close to show up if anything still raised them.
  run_until([] { return false; }, 200ms);
  EXPECT_EQ(server->log, (std::vector<std::string>{"ConnectionRequest 1", "DataArrival 3"}));
}

// --- Secure links

std::shared_ptr<LinkContext> link_of(LinkSecurity security) {
  auto link = std::make_shared<LinkContext>();
  link->security = security;
  return link;
}

TEST_F(QtSocketTest, BothEndsOfTheInvitationsKeyGetASecureLink) {
  const auto listening = link_of(LinkSecurity::offer);
  const auto calling = link_of(LinkSecurity::require);
  const auto key = LinkKey::generate();
  // The listener offers the key to whoever calls, while the caller notes it under the address it
  // will dial. Both need the same key in contexts of their own.
  listening->keys.offer(key);
  calling->keys.note(u"127.0.0.1", key);
  QtProbe& server = watched(listening);
  QtProbe& client = watched(calling);
  client.connect(server.listen_and_accept());
  ASSERT_TRUE(
      run_until([&] { return server.raised("Link secure") && client.raised("Link secure"); }));
  EXPECT_EQ(client.log, (std::vector<std::string>{"Connect", "Link secure"}));
  client.socket->SendData(u"secret \u00e9");
  ASSERT_TRUE(run_until([&] { return server.text == u"secret \u00e9"; }));
  server.socket->SendData(u"heard");
  ASSERT_TRUE(run_until([&] { return client.text == u"heard"; }));
  client.socket->Close();
  ASSERT_TRUE(run_until([&] { return server.raised("Close"); }));
}

TEST_F(QtSocketTest, APlainCallerOfAnOfferingListenerGetsAPlainLinkWithWhatItSaid) {
  const auto listening = link_of(LinkSecurity::offer);
  listening->keys.offer(LinkKey::generate());
  QtProbe& server = watched(listening);
  RawPeer peer(peers_io, server.listen_and_accept());
  peer.write("hi there");
  ASSERT_TRUE(run_until([&] { return server.text == u"hi there"; }));
  // The link is settled before any data is raised, and the 8 bytes of "hi there" then arrive
  // complete.
  EXPECT_EQ(server.log,
            (std::vector<std::string>{"ConnectionRequest 1", "Link plain", "DataArrival 8"}));
}

TEST_F(QtSocketTest, AWrongKeyFailsTheCallersHandshakeAndTheListenerGoesOn) {
  const auto listening = link_of(LinkSecurity::require);
  const auto calling = link_of(LinkSecurity::require);
  // Two keys generated separately, so the handshake between them cannot succeed.
  listening->keys.offer(LinkKey::generate());
  calling->keys.note(u"127.0.0.1", LinkKey::generate());
  QtProbe& server = watched(listening);
  QtProbe& client = watched(calling);
  server.socket->set_LocalPort(0);
  server.socket->Listen();
  client.connect(server.socket->LocalPort());
  ASSERT_TRUE(run_until([&] { return client.socket->State() == st::Error; }));
  EXPECT_EQ(client.last_error.Number, 12002);
  // The failed handshake never surfaces on the listener as a ConnectionRequest, so its owner sees
  // nothing and it stays ready for the next caller.
  EXPECT_TRUE(server.log.empty());
  EXPECT_EQ(server.socket->State(), st::Listening);
  // Without a key noted for the address, a caller who requires a secure link does not call.
  QtProbe& keyless = watched(calling);
  // This caller shares the context of the first, so the test counts on the key noted there having
  // been used up by that call: the number is now 12001 and not 12002.
  keyless.connect(server.socket->LocalPort());
  // The refusal too comes through the loop, so connect() itself returns with the State at
  // Connecting.
  EXPECT_EQ(keyless.socket->State(), st::Connecting);
  ASSERT_TRUE(run_until([&] { return keyless.socket->State() == st::Error; }));
  EXPECT_EQ(keyless.last_error.Number, 12001);
}

}  // namespace
}  // namespace plx
