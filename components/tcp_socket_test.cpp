/*
 * Drives real TcpSocket objects over loopback connections and checks their State, the order of
 * their events and the exact text or bytes that arrive. SocketTest owns one io_context on which
 * its probes, raw peers and listeners run, and nothing asynchronous moves until a test runs that
 * loop. A test therefore makes its sockets, calls them, checks what must hold at once, runs the
 * loop until a condition holds, then checks the log that the Probe kept. Several tests walk a
 * table of cases and make a new probe for each one. The RequestIds test stands apart: it checks
 * plain arithmetic and needs no loop.
 */
#include "components/tcp_socket.h"

#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/connection_requests.h"
#include "net/send_queue.h"
#include "net/socket_error.h"
#include "platform/error.h"
#include "platform/text.h"
#include "testing/net/socket_probe.h"
#include "testing/net/test_loop.h"
#include "testing/winsock_misuse.h"

namespace plx {
namespace {

using std::chrono::milliseconds;
using test::Probe;
using test::RawPeer;
namespace st = winsock_state;

// Keeps whatever a test creates until the test ends, so the helpers can hand out plain pointers
// and references. The tables of cases use captureless lambdas that get the fixture as a parameter,
// which is why its members are public.
class SocketTest : public ::testing::Test {
 public:  // also to the tables of cases
  // The limit is read when the probe is made, so a test that wants its own must set send_limit_
  // before it calls this, accepted() or pair().
  Probe& probe() { return probes_.emplace_back(io_, nullptr, send_limit_); }

  // Gives up after the limit and returns false, so callers assert on the result; a lost event then
  // fails the test instead of hanging it.
  bool run_until(const std::function<bool()>& done, milliseconds limit = std::chrono::seconds(20)) {
    return test::run_until(io_, done, limit);
  }

  // A probe connected (accepted) on the listening side, and the raw peer that called it.
  std::pair<Probe*, RawPeer*> accepted() {
    // The port is passed straight from the listening probe to the peer. The wait that follows is
    // an EXPECT, since ASSERT cannot be used in a function that returns a value.
    Probe& server = probe();
    RawPeer& peer = peers_.emplace_back(io_, server.listen_and_accept());
    EXPECT_TRUE(run_until([&] { return server.socket->State() == st::Connected; }));
    return {&server, &peer};
  }

  // Two probes connected to each other.
  std::pair<Probe*, Probe*> pair() {
    Probe& server = probe();
    Probe& client = probe();
    client.connect(server.listen_and_accept());
    // Each end learns of the connection in its own callback, so one may be Connected while the
    // other is not; both must be before a test may send from either side.
    EXPECT_TRUE(run_until([&] {
      return server.socket->State() == st::Connected && client.socket->State() == st::Connected;
    }));
    return {&server, &client};
  }

  // Declared first and so destroyed last: the sockets and acceptors below refer to it and must be
  // gone before it is.
  asio::io_context io_;
  // Of the probes made from then on; null: the default.
  std::shared_ptr<const std::size_t> send_limit_;
  // Deques, because emplace_back on them leaves references to existing elements valid; a vector
  // could move its elements and break the pointers that accepted() and pair() returned.
  std::deque<Probe> probes_;
  std::deque<RawPeer> peers_;
  std::deque<asio::ip::tcp::acceptor> listeners_;
};

// --- Listening and accepting

TEST_F(SocketTest, ARequestSurvivesCloseOfTheListenerAndBecomesItsConnection) {
  // The states are noted inside the handler, since the point is what each call changes at once:
  // Listening before Close, Closed after it, Connected directly after Accept, without another turn
  // of the loop.
  Probe& server = probe();
  std::vector<std::int16_t> states;
  server.on_request = [&](std::int32_t id) {
    states.push_back(server.socket->State());
    server.socket->Close();
    states.push_back(server.socket->State());
    server.socket->Accept(id);
    states.push_back(server.socket->State());
  };
  // Port 0 lets the system pick a free port, so tests do not collide; the number can be read from
  // LocalPort only after Listen.
  server.socket->set_LocalPort(0);
  server.socket->Listen();
  EXPECT_EQ(server.socket->State(), st::Listening);
  ASSERT_NE(server.socket->LocalPort(), 0);

  RawPeer peer(io_, server.socket->LocalPort());
  peer.start_reading();
  ASSERT_TRUE(run_until([&] { return server.raised("ConnectionRequest 1"); }));
  EXPECT_EQ(states, (std::vector<std::int16_t>{st::Listening, st::Closed, st::Connected}));

  peer.write("hi");
  ASSERT_TRUE(run_until([&] { return server.text == u"hi"; }));
  server.socket->SendData(u"yo");
  ASSERT_TRUE(run_until([&] { return peer.received == "yo"; }));
  // The full log is compared, which also shows that the accepting side gets no Connect event. The
  // 2 in DataArrival is the byte count of "hi".
  EXPECT_EQ(server.log, (std::vector<std::string>{"ConnectionRequest 1", "DataArrival 2"}));
  EXPECT_EQ(server.socket->LocalIP(), u"127.0.0.1");
}

TEST_F(SocketTest, ARequestNotAcceptedInItsHandlerIsClosedAndListeningGoesOn) {
  Probe& server = probe();
  std::int32_t left_alone = 0;
  // Only notes the id and does not accept. It runs again for the second peer, so left_alone then
  // names that later request.
  server.on_request = [&](std::int32_t id) { left_alone = id; };
  server.socket->set_LocalPort(0);
  server.socket->Listen();

  RawPeer first(io_, server.socket->LocalPort());
  first.start_reading();
  // The peer must be reading to notice the end of its connection; this is how the test sees that
  // the socket dropped the request once the handler returned.
  ASSERT_TRUE(run_until([&] { return first.ended; })) << "the connection was not closed";
  EXPECT_EQ(server.socket->State(), st::Listening);

  RawPeer second(io_, server.socket->LocalPort());
  ASSERT_TRUE(run_until([&] { return server.raised("ConnectionRequest 2"); }));

  // Accept worked from Closed in the test above, so closing first leaves the ended handler as the
  // difference that makes this call fail.
  server.socket->Close();
  try {
    server.socket->Accept(left_alone);
    FAIL() << "Accept of a request whose handler has ended";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), socket_error::kInvalidArgument);
  }
}

// --- Connecting

TEST_F(SocketTest, ConnectRaisesConnectFromTheLoop) {
  auto& listener = listeners_.emplace_back(io_, test::loopback(0));
  Probe& client = probe();
  client.connect(listener.local_endpoint().port());
  EXPECT_EQ(client.socket->State(), st::Connecting);
  // The loop has not run yet, so an event here would have been raised from within Connect, where
  // the caller is not ready for it.
  EXPECT_TRUE(client.log.empty());
  ASSERT_TRUE(run_until([&] { return client.raised("Connect"); }));
  EXPECT_EQ(client.socket->State(), st::Connected);
  EXPECT_EQ(client.socket->LocalIP(), u"127.0.0.1");
  EXPECT_NE(client.socket->LocalPort(), 0);
}

// Two rounds on the same socket: the second succeeds in failing the same way only if Close has
// really brought it back from Error to a state that can connect.
TEST_F(SocketTest, ARefusedConnectArrivesAsErrorAndCloseMakesTheSocketUsableAgain) {
  test::RefusingPort refusing(io_);
  Probe& client = probe();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    client.log.clear();
    client.connect(refusing.port());
    EXPECT_TRUE(client.log.empty()) << "raised inside Connect";
    ASSERT_TRUE(run_until([&] { return !client.log.empty(); }));
    EXPECT_EQ(client.log, std::vector<std::string>{"Error 10061"});
    EXPECT_EQ(client.last_error.Description, u"The remote host refused the connection");
    // Scode is the error number with 0x800A in the upper half: 10061 is 0x274D, which gives
    // 0x800A274D. The value does not fit a positive int32, hence the cast.
    EXPECT_EQ(client.last_error.Scode, static_cast<std::int32_t>(0x800A274Du));
    EXPECT_EQ(client.socket->State(), st::Error);
    client.socket->Close();
    EXPECT_EQ(client.socket->State(), st::Closed);
  }
}

// --- Sending and receiving

// Text of `units` 16-bit units, of one, two, three and four bytes in UTF-8 in a pseudo-random
// order that depends on `seed`, so that a lost, doubled or reordered piece shows.
String mixed_text(std::size_t units, std::uint32_t seed) {
  // Each row has room for two units and the terminating null, as the last piece is a surrogate
  // pair.
  static const char16_t kPieces[][3] = {u"a", u"Z", u"\u00e9", u"\u20ac", u"\U0001F600"};
  String text;
  // One unit more than asked for: when a single unit is missing and the pair is drawn, the text
  // ends at units + 1.
  text.reserve(units + 1);
  while (text.size() < units) {
    seed = seed * 1664525u + 1013904223u;
    // The upper bits choose the piece because the low bits of such a generator repeat after short
    // periods. With seed 1 the first state is 1015568748, shifted right by 24 it is 60, and 60 % 5
    // picks "a".
    text += kPieces[(seed >> 24) % 5];
  }
  return text;
}

// Cuts `text` into pieces of varying size (never inside a surrogate pair) and sends them.
void send_in_pieces(TcpSocket& socket, const String& text) {
  std::size_t at = 0;
  // The sizes run 1, 10, 37, 118 and so on; the remainder keeps a piece under 2097152 units
  // however far size has grown, so small and large sends are mixed.
  for (std::size_t size = 1; at < text.size(); size = size * 3 + 7) {
    std::size_t end = std::min(text.size(), at + size % (1u << 21));
    // A cut that would land on a low surrogate moves one unit on, so both halves go in the same
    // call. Split pairs have a test of their own.
    if (end < text.size() && text[end] >= 0xDC00 && text[end] <= 0xDFFF) ++end;
    socket.SendData(text.substr(at, end - at));
    at = end;
  }
}

TEST_F(SocketTest, LargeTextsBothWaysArriveExactly) {
  auto [server, client] = pair();
  const String to_server = mixed_text(10'000'000, 1);
  const String to_client = mixed_text(10'000'000, 2);
  // Both texts are handed over before the loop runs again, so both directions have to send and
  // receive at the same time afterwards.
  send_in_pieces(*client->socket, to_server);
  send_in_pieces(*server->socket, to_client);
  ASSERT_TRUE(run_until(
      [&] {
        // At least, not exactly, the expected size: doubled data then ends the wait and fails the
        // comparison below rather than running into the time limit.
        return server->text.size() >= to_server.size() && client->text.size() >= to_client.size();
      },
      std::chrono::seconds(180)));
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of ten million units.
  EXPECT_TRUE(server->text == to_server);
  EXPECT_TRUE(client->text == to_client);
  // Arrivals are counted in UTF-8 bytes while text holds 16-bit units, so the expected count comes
  // from the encoded text.
  EXPECT_EQ(server->bytes_arrived, static_cast<std::int64_t>(to_utf8(to_server).size()));
}

TEST_F(SocketTest, ManySmallSendsArriveInOrder) {
  auto [server, client] = pair();
  String to_server, to_client;
  for (int i = 0; i < 20'000; ++i) {
    // The running number makes every piece distinct, as in "c0;c1;c2;", so a swap or loss shows.
    // The other direction adds a two-byte character, so its byte and unit counts differ.
    const String a = u"c" + from_utf8(std::to_string(i)) + u";";
    const String b = u"s" + from_utf8(std::to_string(i)) + u"\u00e9;";
    client->socket->SendData(a);
    server->socket->SendData(b);
    to_server += a;
    to_client += b;
  }
  ASSERT_TRUE(run_until([&] {
    return server->text.size() >= to_server.size() && client->text.size() >= to_client.size();
  }));
  EXPECT_TRUE(server->text == to_server);
  EXPECT_TRUE(client->text == to_client);
}

// More than the system takes at once, so that most of it is still queued at the Close.
TEST_F(SocketTest, CloseOrDestructionRightAfterSendDataStillDeliversEverything) {
  for (bool destroy : {false, true}) {
    for (std::size_t size : {std::size_t{3}, std::size_t{8'000'000}}) {
      SCOPED_TRACE((destroy ? "destroyed, " : "closed, ") + std::to_string(size) + " bytes");
      // The peer does not read until the socket has been closed or destroyed; otherwise the large
      // text might already have gone out by then and the case would prove little.
      auto [server, peer] = accepted();
      const std::string text(size, 'b');
      server->socket->SendData(from_utf8(text));
      if (destroy) {
        server->socket.reset();
      } else {
        server->socket->Close();
        EXPECT_EQ(server->socket->State(), st::Closed) << "closed at once, sending goes on";
      }
      peer->start_reading();
      // The end of the stream may reach the peer only behind the last byte, so the size can be
      // checked as soon as ended is set.
      ASSERT_TRUE(run_until([&] { return peer->ended; }, std::chrono::seconds(60)));
      EXPECT_EQ(peer->received.size(), text.size());
    }
  }
}

TEST_F(SocketTest, APeerThatNeverReadsGetsTextUpToTheSendLimitAndNothingOfWhatIsRefused) {
  constexpr std::size_t kLimit = 1 << 20;
  // Must come before accepted(), which makes the probe that takes the limit.
  send_limit_ = std::make_shared<const std::size_t>(kLimit);
  auto [server, peer] = accepted();
  // The system takes some megabytes first; far more than that is never sent.
  constexpr int kMostSends = 400;
  // ASCII, so a unit is one byte and chunk.size() counts what goes on the wire. Sixteen chunks
  // make up the limit, and 400 of them come to 25 MiB, which bounds the loop if no refusal comes.
  const String chunk(64 * 1024, u'a');
  std::size_t accepted_bytes = 0;
  bool refused = false;
  for (int i = 0; i < kMostSends && !refused; ++i) {
    try {
      server->socket->SendData(chunk);
      accepted_bytes += chunk.size();
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), winsock_error::kNotReading);
      EXPECT_EQ(e.description(), winsock_error::kNotReadingText);
      refused = true;
    }
    io_.poll();  // the writes that the system takes at once
    // An io_context that has run out of work counts as stopped, and a later poll or run would
    // return at once without this.
    io_.restart();
  }
  ASSERT_TRUE(refused) << accepted_bytes << " bytes queued for a peer that reads nothing";
  EXPECT_EQ(server->socket->State(), st::Connected);

  // Once the peer reads, what was queued goes out, and the socket takes text again.
  peer->start_reading();
  ASSERT_TRUE(run_until([&] { return peer->received.size() >= accepted_bytes; }));
  // All accepted bytes have reached the peer, so the queue has room again. The final count of
  // accepted_bytes + 1 also proves that no part of the refused chunk was sent.
  server->socket->SendData(u"!");
  server->socket->Close();
  ASSERT_TRUE(run_until([&] { return peer->ended; }));
  EXPECT_EQ(peer->received.size(), accepted_bytes + 1);
  EXPECT_EQ(peer->received.back(), '!');
}

TEST_F(SocketTest, AnEmptySendAddsNothing) {
  auto [server, peer] = accepted();
  peer->start_reading();
  server->socket->SendData(u"");
  server->socket->SendData(u"x");
  server->socket->SendData(u"");
  server->socket->Close();
  ASSERT_TRUE(run_until([&] { return peer->ended; }));
  EXPECT_EQ(peer->received, "x");
}

// What the peer reads after the sends and the end of the socket.
TEST_F(SocketTest, ASurrogatePairSplitBetweenTwoSendsGoesOutAsOneCharacter) {
  // A high surrogate at the end of a send cannot be encoded yet: it has to wait for the next unit,
  // or for the end of the socket, to become either half of a character or a replacement.
  struct Case {
    std::string name;
    std::vector<String> sends;
    bool destroy;  // else Close
    std::string wire;
  };
  // D83D followed by DE00 is U+1F600, in UTF-8 F0 9F 98 80; a half without its partner goes out as
  // U+FFFD, EF BF BD. With two highs and a low, the first high is replaced and the second still
  // finds its partner. The block case puts kBlockSize - 2 bytes in front, leaving two bytes of the
  // block for a character of four.
  const std::vector<Case> cases = {
      {"pair split", {u"a\xD83D", u"\xDE00z"}, false, "a\xF0\x9F\x98\x80z"},
      {"high alone, then the low", {u"\xD83D", u"\xDE00"}, false, "\xF0\x9F\x98\x80"},
      {"empty send between the halves", {u"\xD83D", u"", u"\xDE00"}, false, "\xF0\x9F\x98\x80"},
      {"high, then no low", {u"a\xD83D", u"z"}, false, "a\xEF\xBF\xBDz"},
      {"high, then another high",
       {u"\xD83D", u"\xD83D", u"\xDE00"},
       false,
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"high waiting at the Close", {u"a\xD83D"}, false, "a\xEF\xBF\xBD"},
      {"pair split where a block of the queue ends",
       {String(SendQueue::kBlockSize - 2, u'a') + u"\xD83D", u"\xDE00z"},
       false,
       std::string(SendQueue::kBlockSize - 2, 'a') + "\xF0\x9F\x98\x80z"},
      {"high waiting at destruction", {u"a\xD83D"}, true, "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [server, peer] = accepted();
    peer->start_reading();
    for (const String& text : c.sends) server->socket->SendData(text);
    if (c.destroy) {
      server->socket.reset();
    } else {
      server->socket->Close();
    }
    ASSERT_TRUE(run_until([&] { return peer->ended; }));
    EXPECT_EQ(peer->received, c.wire);
  }
}

TEST_F(SocketTest, ACharacterCutAcrossArrivalsWaitsForItsLastByte) {
  auto [server, peer] = accepted();
  std::vector<String> taken;
  // Takes the text at every arrival, even when it is empty, so the vector shows after which byte a
  // character came out.
  server->on_data = [&](std::int32_t) { taken.push_back(server->socket->GetData()); };
  const std::string bytes = to_utf8(u"a\u00e9\u20ac\U0001F600");
  for (char byte : bytes) {
    const std::size_t arrivals = taken.size();
    peer->write(std::string(1, byte));
    ASSERT_TRUE(run_until([&] { return taken.size() > arrivals; }));
  }
  EXPECT_EQ(taken, (std::vector<String>{u"a", u"", u"\u00e9", u"", u"", u"\u20ac", u"", u"", u"",
                                        u"\U0001F600"}));
}

TEST_F(SocketTest, InvalidBytesAndACharacterCutOffByTheCloseBecomeReplacements) {
  auto [server, peer] = accepted();
  // A handler that takes nothing leaves the text in the socket, so the GetData at the end gets all
  // of it at once.
  server->on_data = [](std::int32_t) {};
  // Split into several literals because a hex escape runs on through every following hex digit,
  // and the "b" would be read as part of "\xff".
  peer->write(
      "a\xff"
      "b\x80"
      "\xe2\x82");
  peer->socket.close();
  ASSERT_TRUE(run_until([&] { return server->raised("Close"); }));
  // FF and the lone 80 give one replacement each. E2 82 is the start of a three-byte character, so
  // it can be judged only once the Close rules out a third byte, and then gives one replacement
  // for both bytes.
  EXPECT_EQ(server->socket->GetData(), u"a\uFFFDb\uFFFD\uFFFD");
}

// --- The end of a connection

TEST_F(SocketTest, WhenThePeerClosesStateIs8AndWhatArrivedCanStillBeTaken) {
  auto [server, peer] = accepted();
  server->on_data = [](std::int32_t) {};
  peer->write("bye");
  peer->socket.close();
  ASSERT_TRUE(run_until([&] { return server->raised("Close"); }));
  EXPECT_EQ(server->log,
            (std::vector<std::string>{"ConnectionRequest 1", "DataArrival 3", "Close"}));
  // The peer's close alone does not bring the socket to Closed: it stays at Closing, with the text
  // still there to take, until its owner calls Close.
  EXPECT_EQ(server->socket->State(), st::Closing);
  EXPECT_EQ(server->socket->GetData(), u"bye");
  server->socket->Close();
  EXPECT_EQ(server->socket->State(), st::Closed);
}

// Texts of every size queued in one handler, some alone a block's worth or more (written from
// within SendData), the others waiting for the loop, while the system has room or not.
TEST_F(SocketTest, TextsQueuedTogetherArriveInOrderWhateverTheirSize) {
  auto [server, client] = pair();
  String sent;
  for (int round = 0; round < 40; ++round) {
    for (std::size_t size : {std::size_t{1}, std::size_t{700}, SendQueue::kBlockSize + 5,
                             std::size_t{3}, 5 * SendQueue::kBlockSize / 2}) {
      // Neighbouring texts get different letters, so a swap shows: in round 0 sizes 1, 700 and 3
      // give "b", "y" and "d".
      const String text(size, static_cast<char16_t>(u'a' + (round + size) % 26));
      server->socket->SendData(text);
      sent += text;
    }
  }
  ASSERT_TRUE(run_until([&] { return client->text.size() >= sent.size(); }));
  EXPECT_TRUE(client->text == sent);
}

// The system refuses the write inside SendData: the failure still comes from the loop, once.
TEST_F(SocketTest, ASendToAPeerThatResetFailsFromTheLoop) {
  auto [server, peer] = accepted();
  peer->reset();
  // A plain sleep and not a run of the loop: the loop would let the socket find the reset by
  // reading, and the send below would no longer be the first to meet it.
  std::this_thread::sleep_for(milliseconds(100));  // the reset reaches this end's system
  EXPECT_NO_THROW(server->socket->SendData(String(2 * SendQueue::kBlockSize, u'x')));
  EXPECT_EQ(server->socket->State(), st::Connected);
  ASSERT_TRUE(run_until([&] { return server->socket->State() == st::Error; }));
  // Runs on after the error so that a second one, from the read that was also pending, would show
  // in the log.
  test::run_for(io_, milliseconds(50));
  EXPECT_EQ(server->log, (std::vector<std::string>{"ConnectionRequest 1", "Error 10054"}));
}

// Nothing is sent here, so it is the pending read that must report the reset.
TEST_F(SocketTest, AResetArrivesAsError10054) {
  auto [server, peer] = accepted();
  peer->reset();
  ASSERT_TRUE(run_until([&] { return server->socket->State() == st::Error; }));
  EXPECT_EQ(server->log, (std::vector<std::string>{"ConnectionRequest 1", "Error 10054"}));
  EXPECT_EQ(server->last_error.Description, u"The remote host reset the connection");
}

// --- Misuse fails as the call

TEST_F(SocketTest, MisuseFailsAsTheCallAndLeavesTheStateAlone) {
  // Set before the sockets are made, as the shared cases count on this limit.
  send_limit_ = std::make_shared<const std::size_t>(testing::kMisuseSendLimit);
  // The refusals that the fake shares, and one of the system's own.
  std::vector<testing::WinsockMisuse> cases(testing::winsock_misuses().begin(),
                                            testing::winsock_misuses().end());
  // Not a State of the socket but a marker for a setup of its own; the check after the switch
  // exempts it for that reason.
  constexpr std::int16_t kPortInUse = -1;
  cases.push_back({"Listen on a port in use", kPortInUse, [](Winsock& s) { s.Listen(); }, 10048,
                   u"The port is already in use"});
  for (const testing::WinsockMisuse& c : cases) {
    SCOPED_TRACE(c.name);
    Probe* p = nullptr;
    switch (c.state) {
      case st::Closed:
        p = &probe();
        break;
      case st::Listening:
        p = &probe();
        p->socket->Listen();
        break;
      case st::Connected:
        // The peer is not needed by name here, but it stays in peers_ and so keeps the connection
        // open.
        p = accepted().first;
        break;
      case st::Closing: {
        auto [server, peer] = accepted();
        // Closing is reached only through the other end, so the peer closes and the loop runs
        // until the socket has raised its Close event.
        peer->socket.close();
        ASSERT_TRUE(run_until([&] { return server->raised("Close"); }));
        p = server;
        break;
      }
      case st::Error: {
        p = &probe();
        test::RefusingPort refusing(io_);
        p->connect(refusing.port());
        ASSERT_TRUE(run_until([&] { return p->socket->State() == st::Error; }));
        break;
      }
      case kPortInUse:
        p = &probe();
        // The acceptor stays in listeners_, which keeps the port taken while the case calls
        // Listen.
        p->socket->set_LocalPort(
            listeners_.emplace_back(io_, test::loopback(0)).local_endpoint().port());
        break;
      default:
        FAIL() << "no setup for State " << c.state;
    }
    // Makes sure that the setup worked; otherwise a call could fail for the wrong reason and still
    // seem to pass.
    ASSERT_TRUE(c.state == kPortInUse || p->socket->State() == c.state);
    const std::int16_t before = p->socket->State();
    try {
      c.call(*p->socket);
      // Does not leave the test, so the remaining checks and cases still run.
      ADD_FAILURE() << "no Error thrown";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.number);
      EXPECT_EQ(e.description(), c.description);
    }
    EXPECT_EQ(p->socket->State(), before);
  }
}

// --- Handlers that throw

TEST_F(SocketTest, AfterAHandlerThatThrowsTheExceptionLeavesTheLoopAndTheSocketGoesOn) {
  struct Case {
    const char* name;
    std::string event;  // whose handler throws, once
    // Brings `p` to the event, then, once the exception has left the loop, checks that the
    // socket still does its work.
    std::function<void(SocketTest&, Probe&)> start;
    std::function<bool(SocketTest&, Probe&)> go_on;
  };
  const Case kCases[] = {
      {"ConnectionRequest: listening goes on", "ConnectionRequest 1",
       [](SocketTest& t, Probe& p) {
         p.socket->set_LocalPort(0);
         p.socket->Listen();
         // Reading has to start here, since go_on checks that this peer sees its connection end.
         t.peers_.emplace_back(t.io_, p.socket->LocalPort()).start_reading();
       },
       [](SocketTest& t, Probe& p) {
         // Taken before the next emplace_back, which makes another peer the last one; in a deque
         // the reference stays valid. Request 1 must be closed although its handler threw, and
         // request 2 must still be raised.
         RawPeer& first = t.peers_.back();
         t.peers_.emplace_back(t.io_, p.socket->LocalPort());
         return t.run_until([&] { return p.raised("ConnectionRequest 2") && first.ended; },
                            std::chrono::seconds(5));
       }},
      {"Connect: reading goes on", "Connect",
       [](SocketTest& t, Probe& p) {
         Probe& server = t.probe();
         p.connect(server.listen_and_accept());
       },
       [](SocketTest& t, Probe& p) {
         // The server that start made after p, hence the last probe.
         Probe& server = t.probes_.back();
         // Connect may be raised on the client before the server has accepted, and the server can
         // send only once it is Connected.
         EXPECT_TRUE(t.run_until([&] { return server.socket->State() == st::Connected; }));
         server.socket->SendData(u"after");
         return t.run_until([&] { return p.text == u"after"; }, std::chrono::seconds(5));
       }},
      {"DataArrival: reading goes on", "DataArrival 3",
       [](SocketTest& t, Probe& p) {
         t.peers_.emplace_back(t.io_, p.listen_and_accept()).write("one");
       },
       [](SocketTest& t, Probe& p) {
         t.peers_.back().write("two");
         // "one" was already taken when the handler threw, so the whole text shows that nothing
         // was lost or delivered twice.
         return t.run_until([&] { return p.text == u"onetwo"; }, std::chrono::seconds(5));
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Probe& p = probe();
    bool thrown = false;
    p.after_event = [&](const std::string& event) {
      if (event != c.event || thrown) return;
      // Set before the throw, so the handler throws only once and the loop can be run again for
      // go_on.
      thrown = true;
      throw std::runtime_error("the host's handler failed");
    };
    c.start(*this, p);
    // The exception has to come out of the call that runs the loop. An io_context may be run again
    // after that without a restart.
    EXPECT_THROW(run_until([&] { return thrown; }), std::runtime_error);
    EXPECT_TRUE(c.go_on(*this, p));
  }
}

// The id after 2147483647 is 1: adding one would overflow a signed integer, which is undefined,
// and 0 is left out as the value before the first request.
TEST(RequestIds, CountFromOneAndWrapBeforeOverflowing) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(next_request_id(0), 1);
  EXPECT_EQ(next_request_id(1), 2);
  EXPECT_EQ(next_request_id(kMax - 1), kMax);
  EXPECT_EQ(next_request_id(kMax), 1);
}

// --- Lifetime

TEST_F(SocketTest, DestroyedWithOperationsInFlightItDeliversNothing) {
  struct Case {
    const char* name;
    std::function<void(SocketTest&, Probe&)> start;
  };
  const Case kCases[] = {
      {"connecting",
       [](SocketTest& t, Probe& p) {
         p.connect(t.listeners_.emplace_back(t.io_, test::loopback(0)).local_endpoint().port());
       }},
      {"connecting to be refused",
       [](SocketTest& t, Probe& p) { p.connect(test::RefusingPort(t.io_).port()); }},
      {"listening with a request coming",
       [](SocketTest& t, Probe& p) { t.peers_.emplace_back(t.io_, p.listen_and_accept()); }},
      {"receiving and sending",
       [](SocketTest& t, Probe& p) {
         RawPeer& peer = t.peers_.emplace_back(t.io_, p.listen_and_accept());
         ASSERT_TRUE(t.run_until([&] { return p.socket->State() == st::Connected; }));
         // Removes the ConnectionRequest of the setup, since the check at the end wants an empty
         // log.
         p.log.clear();
         peer.write("data on its way");
         p.socket->SendData(String(4 << 20, u'x'));  // more than the system takes at once
         // At the reset there are now arriving data, a long write and the end of the connection
         // all outstanding.
         peer.socket.close();
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Probe& p = probe();
    c.start(*this, p);
    p.socket.reset();
    // Cancelled operations still complete through the loop, so it must run after the destruction
    // to show that none of them reaches the destroyed socket or raises an event.
    test::run_for(io_, milliseconds(200));
    // The message is evaluated only on failure, when the log has an entry, so front() is not
    // called on an empty log.
    EXPECT_TRUE(p.log.empty()) << p.log.front();
  }
}

// Here the socket goes away while its own code is raising the event, so that code must not touch
// the socket after the handler returns. Each start leaves, where it can, something further that
// would raise another event.
TEST_F(SocketTest, DestroyedInsideItsOwnHandlerItDeliversNothingMore) {
  struct Case {
    const char* name;
    std::function<void(SocketTest&, Probe&)> start;
    std::string event;  // the one whose handler destroys the socket
  };
  const Case kCases[] = {
      {"ConnectionRequest",
       [](SocketTest& t, Probe& p) {
         p.socket->Listen();
         t.peers_.emplace_back(t.io_, p.socket->LocalPort());
         // A second request is on its way when the first handler destroys the socket; it must not
         // be raised.
         t.peers_.emplace_back(t.io_, p.socket->LocalPort());
       },
       "ConnectionRequest 1"},
      {"Connect",
       [](SocketTest& t, Probe& p) {
         p.connect(t.listeners_.emplace_back(t.io_, test::loopback(0)).local_endpoint().port());
       },
       "Connect"},
      {"DataArrival",
       [](SocketTest& t, Probe& p) {
         RawPeer& peer = t.peers_.emplace_back(t.io_, p.listen_and_accept());
         peer.write("one");
         // The close follows the data, so a socket that went on would raise Close after
         // DataArrival.
         peer.socket.close();
       },
       "DataArrival 3"},
      {"Close",
       [](SocketTest& t, Probe& p) {
         t.peers_.emplace_back(t.io_, p.listen_and_accept()).socket.close();
       },
       "Close"},
      {"Error", [](SocketTest& t, Probe& p) { p.connect(test::RefusingPort(t.io_).port()); },
       "Error 10061"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Probe& p = probe();
    p.after_event = [&p, &c](const std::string& event) {
      if (event == c.event) p.socket.reset();
    };
    c.start(*this, p);
    ASSERT_TRUE(run_until([&] { return p.socket == nullptr; }));
    test::run_for(io_, milliseconds(200));
    // Whatever was raised after the destruction would stand behind this event in the log; earlier
    // entries, such as the ConnectionRequest before a DataArrival, are allowed.
    EXPECT_EQ(p.log.back(), c.event);
  }
}

}  // namespace
}  // namespace plx
