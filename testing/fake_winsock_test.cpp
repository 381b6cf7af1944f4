/*
 * Holds the fake socket to its rules: which calls it refuses, how unsent text adds up, how long a
 * request can be accepted, which events fit which State, and what happens when a handler destroys
 * the socket. The fixture's handlers write each event to `raised` and then run a hook that a test
 * may set. Table-driven tests force a State with set_state instead of making the calls that lead
 * there, and build a new socket for each case so that nothing carries over.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/error.h"
#include "testing/fake_components.h"
#include "testing/winsock_misuse.h"

namespace plx::testing {
namespace {

namespace st = winsock_state;

struct FakeWinsockTest : ::testing::Test {
  CallLog log;
  std::vector<std::string> raised;
  std::function<void(std::int32_t)> on_request;
  std::function<void()> after_event;
  // Declared last: make() uses the members above, and the socket is destroyed before the log it
  // refers to.
  std::unique_ptr<FakeWinsock> socket = make();

  std::unique_ptr<FakeWinsock> make() {
    // Captures the fixture and not the socket, so it can still run its course after after_event
    // has destroyed the socket.
    auto note = [this](std::string event) {
      raised.push_back(std::move(event));
      if (after_event) after_event();
    };
    return std::make_unique<FakeWinsock>(
        "s",
        WinsockEvents{
            .ConnectionRequest =
                [this, note](std::int32_t id) {
                  // Runs before the event is noted, while the id is still pending, so a test can
                  // accept from here.
                  if (on_request) on_request(id);
                  note("ConnectionRequest " + std::to_string(id));
                },
            .Connect = [note] { note("Connect"); },
            .DataArrival = [note](std::int32_t n) { note("DataArrival " + std::to_string(n)); },
            .Error = [note](SocketError& e) { note("Error " + std::to_string(e.Number)); },
            .Close = [note] { note("Close"); }},
        log);
  }
};

TEST_F(FakeWinsockTest, RefusesWhatTheRealSocketRefusesWithTheSameNumbersAndTexts) {
  for (const WinsockMisuse& c : winsock_misuses()) {
    SCOPED_TRACE(c.name);
    // The assignment destroys the socket of the previous case; the reference is to the new one.
    FakeWinsock& s = *(socket = make());
    s.set_state(c.state);
    s.set_send_limit(kMisuseSendLimit);
    try {
      c.call(s);
      ADD_FAILURE() << "no Error thrown";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.number);
      EXPECT_EQ(e.description(), c.description);
    }
    // A refused call must leave State as it was.
    EXPECT_EQ(s.State(), c.state);
  }
}

TEST_F(FakeWinsockTest, APeerThatStopsReadingLetsTextPileUpToTheSendLimit) {
  socket->set_state(st::Connected);
  socket->set_send_limit(10);
  // 24 bytes in all, well over the limit of 10, yet nothing counts as unsent while the peer reads.
  for (int i = 0; i < 3; ++i) socket->SendData(String(8, u'a'));  // taken while the peer reads
  socket->set_peer_reading(false);
  socket->SendData(u"\u00e9\u00e9\u00e9");  // six bytes
  try {
    // Six bytes are unsent, so four still fit and these five are refused whole.
    socket->SendData(u"12345");
    ADD_FAILURE() << "more than the limit was queued";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), winsock_error::kNotReading);
  }
  EXPECT_EQ(socket->unsent(), 6u) << "nothing of the refused text";
  // Exactly fills the limit, 6 + 4 = 10, which is still allowed.
  socket->SendData(u"1234");
  EXPECT_EQ(socket->unsent(), 10u);
  socket->set_peer_reading(true);
  EXPECT_EQ(socket->unsent(), 0u);
  socket->SendData(u"12345");
}

TEST_F(FakeWinsockTest, ARequestIsPendingOnlyWhileItsHandlerRuns) {
  std::vector<std::int32_t> refused;
  on_request = [&](std::int32_t id) {
    // Accept needs a closed socket, and closing keeps the pending id.
    socket->Close();
    try {
      // Asks for 5 while 4 is pending. The refusal must not use up 4, which is accepted next.
      socket->Accept(id + 1);  // not this socket's request
    } catch (const Error& e) {
      refused.push_back(e.number());
    }
    socket->Accept(id);
  };
  socket->Listen();
  socket->raise_ConnectionRequest(4);
  EXPECT_EQ(socket->State(), st::Connected);
  EXPECT_EQ(refused, std::vector<std::int32_t>{40014});

  // Without this the next Accept would be refused for its State, and the test would not show that
  // the id is gone.
  socket->Close();
  try {
    socket->Accept(4);
    ADD_FAILURE() << "accepted after its handler";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 40014);
  }
}

TEST_F(FakeWinsockTest, EventsComeOnlyInTheStatesWhereTheRealSocketRaisesThem) {
  struct Case {
    const char* name;
    std::int16_t state;
    std::function<void(FakeWinsock&)> raise;
    std::int16_t after;  // -1: refused as a story no socket tells
  };
  const Case kCases[] = {
      {"ConnectionRequest while listening", st::Listening,
       [](FakeWinsock& s) { s.raise_ConnectionRequest(1); }, st::Listening},
      {"ConnectionRequest while closed", st::Closed,
       [](FakeWinsock& s) { s.raise_ConnectionRequest(1); }, -1},
      {"Connect while connecting", st::Connecting, [](FakeWinsock& s) { s.raise_Connect(); },
       st::Connected},
      {"Connect while closed", st::Closed, [](FakeWinsock& s) { s.raise_Connect(); }, -1},
      {"DataArrival while connected", st::Connected,
       [](FakeWinsock& s) { s.raise_DataArrival(u"x"); }, st::Connected},
      {"DataArrival while closed", st::Closed, [](FakeWinsock& s) { s.raise_DataArrival(u"x"); },
       -1},
      {"Close while connected", st::Connected, [](FakeWinsock& s) { s.raise_Close(); },
       st::Closing},
      {"Close while listening", st::Listening, [](FakeWinsock& s) { s.raise_Close(); }, -1},
      {"Error while connecting", st::Connecting,
       [](FakeWinsock& s) { s.raise_Error(10061, u"refused"); }, st::Error},
      {"Error after the peer closed", st::Closing,
       [](FakeWinsock& s) { s.raise_Error(10054, u"reset"); }, st::Error},
      {"Error while closed", st::Closed, [](FakeWinsock& s) { s.raise_Error(10054, u"reset"); },
       -1},
      {"Error after an error", st::Error, [](FakeWinsock& s) { s.raise_Error(10054, u"reset"); },
       -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeWinsock& s = *(socket = make());
    s.set_state(c.state);
    raised.clear();
    // States are not negative, so -1 is free to mean a refusal.
    if (c.after < 0) {
      EXPECT_THROW(c.raise(s), std::logic_error);
      // The State check comes before any change, so neither a handler runs nor State moves.
      EXPECT_TRUE(raised.empty());
      EXPECT_EQ(s.State(), c.state);
    } else {
      c.raise(s);
      // Exactly one event, so a raise that calls its handler twice fails as well.
      EXPECT_EQ(raised.size(), 1u);
      EXPECT_EQ(s.State(), c.after);
    }
  }
}

TEST_F(FakeWinsockTest, DestroyedInsideItsOwnHandlerItTouchesNothingMore) {
  struct Case {
    const char* name;
    std::int16_t state;
    std::function<void(FakeWinsock&)> raise;
  };
  const Case kCases[] = {
      {"ConnectionRequest", st::Listening, [](FakeWinsock& s) { s.raise_ConnectionRequest(1); }},
      {"Connect", st::Connecting, [](FakeWinsock& s) { s.raise_Connect(); }},
      {"DataArrival", st::Connected, [](FakeWinsock& s) { s.raise_DataArrival(u"x"); }},
      {"Error", st::Connected, [](FakeWinsock& s) { s.raise_Error(10054, u"reset"); }},
      {"Close", st::Connected, [](FakeWinsock& s) { s.raise_Close(); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    socket = make();
    socket->set_state(c.state);
    // Destroys the socket from inside its handler, while the raise_ member is still on the stack.
    after_event = [this] { socket.reset(); };
    c.raise(*socket);  // under AddressSanitizer a touch of the destroyed fake fails here
    // Shows that the handler really ran; without it a raise that did nothing would pass.
    EXPECT_EQ(socket, nullptr);
    // Cleared so that the hook does not reach into the next case.
    after_event = nullptr;
  }
}

}  // namespace
}  // namespace plx::testing
