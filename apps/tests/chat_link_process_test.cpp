// parlix-chat's conversation as a program against a plain TCP peer on the chat port, in a
// network namespace of the test's own: what arrives is shown line by line, typed lines go out
// with their line end, the peer's close ends the chat with exit code 0.
#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/tests/process.h"
#include "testing/net/private_network.h"
#include "testing/net/socket_probe.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

using namespace std::chrono_literals;

// A caller whose invitation stays on its way (its SMTP server takes the connection and never
// says a word, for longer than a test runs): the peer calls it directly on the chat port.
constexpr std::uint16_t kSilentSmtp = 2525;
std::vector<std::string> caller() {
  return {PARLIX_CHAT,
          "call",
          "bob@localhost",
          "--from",
          "ann@localhost",
          "--smtp",
          "smtp://127.0.0.1:" + std::to_string(kSilentSmtp),
          "--local-ip",
          "127.0.0.1"};
}

TEST(ChatLinkProgram, ShowsWhatArrivesSendsWhatIsTypedAndEndsOnThePeersClose) {
  if (!test::in_private_network()) return;
  asio::io_context io;
  const asio::ip::tcp::acceptor silent_smtp(io, test::loopback(kSilentSmtp));
  test::Process chat(caller(), {"XDG_CONFIG_HOME=/nonexistent", "NO_COLOR=1"});
  ASSERT_TRUE(chat.wait_for("listening on port 4900", 20s)) << chat.output();
  test::RawPeer peer(io, 4900);
  ASSERT_TRUE(chat.wait_for("** connected", 20s)) << chat.output();

  peer.write("first line\r\nsecond \xF0\x9F\x98\x80\nno line end");
  peer.write("\x1b[2J");  // an escape sequence must not reach the terminal
  ASSERT_TRUE(chat.wait_for("< no line end", 20s)) << chat.output();
  chat.write("r\xC3\xA9ponse \xF0\x9F\x91\x8B\n");
  peer.start_reading();
  ASSERT_TRUE(test::run_until(io, [&] { return peer.received.size() >= 14; }));
  EXPECT_EQ(peer.received, "r\xC3\xA9ponse \xF0\x9F\x91\x8B\n");

  peer.socket.close();
  EXPECT_EQ(chat.wait_exit(30s), 0) << chat.output();
  std::vector<std::string> shown;
  for (const std::string& line : chat.lines()) {
    if (line.size() > 9 && (line[9] == '<' || line[9] == '>')) shown.push_back(line.substr(9));
  }
  EXPECT_THAT(shown, ::testing::ElementsAre("< first line", "< second \xF0\x9F\x98\x80",
                                            "< no line end\xEF\xBF\xBD[2J",
                                            "> r\xC3\xA9ponse \xF0\x9F\x91\x8B"));
  EXPECT_TRUE(chat.wait_for("-- the other side closed the conversation", 0s)) << chat.output();
}

TEST(ChatLinkProgram, QuitClosesTheConnectionAndThePeerSeesTheEnd) {
  if (!test::in_private_network()) return;
  asio::io_context io;
  const asio::ip::tcp::acceptor silent_smtp(io, test::loopback(kSilentSmtp));
  test::Process chat(caller(), {"XDG_CONFIG_HOME=/nonexistent", "NO_COLOR=1"});
  ASSERT_TRUE(chat.wait_for("listening on port 4900", 20s)) << chat.output();
  test::RawPeer peer(io, 4900);
  ASSERT_TRUE(chat.wait_for("** connected", 20s)) << chat.output();
  chat.write("bye\n/quit\n");
  peer.start_reading();
  EXPECT_TRUE(test::run_until(io, [&] { return peer.ended; }));
  EXPECT_EQ(peer.received, "bye\n");
  EXPECT_EQ(chat.wait_exit(30s), 0) << chat.output();
}

TEST(ChatLinkProgram, AnInterruptClosesTheConnectionAndExitsWith128PlusTheSignal) {
  if (!test::in_private_network()) return;
  asio::io_context io;
  const asio::ip::tcp::acceptor silent_smtp(io, test::loopback(kSilentSmtp));
  test::Process chat(caller(), {"XDG_CONFIG_HOME=/nonexistent", "NO_COLOR=1"});
  ASSERT_TRUE(chat.wait_for("listening on port 4900", 20s)) << chat.output();
  test::RawPeer peer(io, 4900);
  ASSERT_TRUE(chat.wait_for("** connected", 20s)) << chat.output();
  chat.signal(SIGINT);
  peer.start_reading();
  EXPECT_TRUE(test::run_until(io, [&] { return peer.ended; }));
  EXPECT_EQ(chat.wait_exit(30s), 130) << chat.output();
}

TEST(ChatLinkProgram, ThePortTakenIsAFailureSaidClearly) {
  if (!test::in_private_network()) return;
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, test::loopback(4900));
  test::Process chat(caller(), {"XDG_CONFIG_HOME=/nonexistent", "NO_COLOR=1"});
  EXPECT_EQ(chat.wait_exit(30s), 1) << chat.output();
  EXPECT_TRUE(chat.wait_for("!! cannot start: The port is already in use", 0s)) << chat.output();
}

}  // namespace
}  // namespace plx
