// The invitation's key on its way out through the real SMTP sender: never in the clear to a
// server that is not on loopback under `require`, told of under `offer`, and wiped from every
// buffer of the sender once the message has gone.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "components/asio_component_factory.h"
#include "components/invitation_keys.h"
#include "link/link_key_line.h"
#include "mail/mail_environment.h"
#include "mail/smtp_sender.h"
#include "platform/invitation.h"
#include "platform/text.h"
#include "testing/mail/scripted_mail_server.h"
#include "testing/net/private_network.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

MailSettings quick_settings() {
  MailSettings settings;
  settings.connect_timeout = 5s;
  settings.reply_timeout = 5s;
  settings.end_of_data_timeout = 5s;
  return settings;
}

// A network namespace's address on its loopback interface that is no loopback address.
constexpr char kAddress[] = "10.77.0.1";

TEST(InvitationMailTest, TheKeyGoesInTheClearOffLoopbackOnlyUnderOfferAndIsToldOf) {
  if (!test::in_private_network()) return;
  ASSERT_EQ(std::system((std::string("ip addr add ") + kAddress + "/32 dev lo").c_str()), 0);
  struct Case {
    LinkSecurity security;
    const char* address;
    std::vector<std::string> heard;
    bool sent;
  };
  const std::string in_clear =
      "10.77.0.1: the server offers no TLS (STARTTLS); the invitation's key went in the clear";
  const std::string refused =
      "10.77.0.1: the server offers no TLS (STARTTLS); the invitation's key is not sent in the "
      "clear";
  const Case cases[] = {
      {LinkSecurity::off, kAddress, {"EMAIL SENT"}, true},
      {LinkSecurity::offer, kAddress, {"EMAIL SENT", in_clear}, true},
      {LinkSecurity::require, kAddress, {refused}, false},
      {LinkSecurity::require, "127.0.0.1", {"EMAIL SENT"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(to_string(c.security)) + " to " + c.address);
    asio::io_context io;
    test::SmtpScript script;
    auto server = test::smtp_server(io, script, c.address);
    AsioComponentFactory factory(io);
    factory.set_mail_settings(quick_settings());
    factory.set_link_security(c.security);
    std::vector<std::string> heard;
    auto sender = factory.CreateEnvolt(
        MailComponentDesign{},
        EnvoltEvents{.statuschange = [&](const String& s) { heard.push_back(to_utf8(s)); }});
    sender->set_fromaddress(u"ann@example.org");
    sender->set_smtpserver(from_utf8("smtp://" + server->address()));
    sender->set_toaddress(u"bob@example.net");
    sender->set_messagetext(makeinvitation(u"10.0.0.7"));
    sender->sendmail();
    ASSERT_TRUE(test::run_until(io, [&] {
      return server->connections().size() == 1 && server->connections()[0]->client_closed;
    }));
    test::run_for(io, 100ms);
    EXPECT_EQ(heard, c.heard);
    ASSERT_EQ(script.messages.size(), c.sent ? 1u : 0u);
    if (!c.sent) {
      EXPECT_THAT(script.commands, ElementsAre("EHLO [10.77.0.1]", "QUIT"));
    } else if (c.security == LinkSecurity::off) {
      EXPECT_THAT(script.messages[0], Not(HasSubstr("parlix-link:")));
    } else {
      EXPECT_THAT(script.messages[0], HasSubstr("parlix-link: v1 addr=10.0.0.7 key="));
    }
  }
}

// An SMTP server in a process of its own, so that the copies of the message it takes in are
// not in this process's memory.
class ServerProcess {
 public:
  ServerProcess() {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(pipe_ends[0]);
      asio::io_context io;
      test::SmtpScript script;
      auto server = test::smtp_server(io, script);
      const std::uint16_t port = server->port();
      if (write(pipe_ends[1], &port, sizeof port) != sizeof port) _exit(1);
      test::run_until(
          io,
          [&] { return !server->connections().empty() && server->connections()[0]->client_closed; },
          20s);
      _exit(script.messages.size() == 1 ? 0 : 1);
    }
    close(pipe_ends[1]);
    if (pid_ > 0 && read(pipe_ends[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    close(pipe_ends[0]);
  }
  ~ServerProcess() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::uint16_t port() const { return port_; }
  // Whether the server ended by itself having taken one message.
  bool took_one_message() {
    int status = 0;
    waited_ = waitpid(pid_, &status, 0) == pid_;
    return waited_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  bool waited_ = false;
};

// The places in this process's writable memory that hold the first 32 hexadecimal digits of
// `key`, as bytes or as UTF-16 units, as the key line spells them. The digits are made from
// the key's bytes as they are compared, so that this probe holds no copy of its own.
std::size_t copies_of(const LinkKey& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  constexpr std::size_t kDigitsLooked = 32;
  const auto digit = [&](std::size_t j) {
    const unsigned char b = key.bytes()[j / 2];
    return kDigits[j % 2 == 0 ? b >> 4 : b & 15];
  };
  const auto matches = [&](const char* at, std::size_t left) {
    std::size_t found = 0;
    if (left >= kDigitsLooked) {
      std::size_t j = 0;
      while (j < kDigitsLooked && at[j] == digit(j)) ++j;
      found += j == kDigitsLooked;
    }
    if (left >= 2 * kDigitsLooked) {
      std::size_t j = 0;
      while (j < kDigitsLooked && at[2 * j] == digit(j) && at[2 * j + 1] == 0) ++j;
      found += j == kDigitsLooked;
    }
    return found;
  };
  const int mem = open("/proc/self/mem", O_RDONLY);
  if (mem < 0) return 0;
  constexpr std::size_t kChunk = 1 << 20;
  constexpr std::size_t kOverlap = 2 * kDigitsLooked;
  std::vector<char> chunk(kChunk);
  std::size_t found = 0;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, permissions;
    fields >> range >> permissions;
    const std::size_t dash = range.find('-');
    const auto start = std::stoull(range.substr(0, dash), nullptr, 16);
    const auto end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // Writable memory: the heap, the stacks, anonymous mappings. Huge reservations (the
    // sanitizers' shadow memory) hold no data of this process's own.
    if (permissions.size() < 2 || permissions[0] != 'r' || permissions[1] != 'w' ||
        end - start > (std::uint64_t{1} << 30)) {
      continue;
    }
    for (auto at = start; at < end;) {
      const std::size_t want = std::min<std::uint64_t>(kChunk, end - at);
      const ssize_t got = pread(mem, chunk.data(), want, static_cast<off_t>(at));
      if (got <= 0) break;
      const auto size = static_cast<std::size_t>(got);
      const char* c = chunk.data();
      for (std::size_t i = 0; i < size; ++i) {
        if (c[i] == digit(0)) found += matches(c + i, size - i);
      }
      if (size <= kOverlap || at + size >= end) break;
      at += size - kOverlap;
    }
  }
  close(mem);
  return found;
}

// The dynamic linker, binding a library function at its first call, saves the vector
// registers on the stack, and with them whatever text was last copied through them (in a new
// thread too, which starts with its creator's registers): a spill of the processor's, not a
// buffer of the sender's. So the probe runs in a process that binds every function as it
// starts, and sees only what the code itself leaves behind.
TEST(InvitationMailTest, NoCopyOfTheKeyIsLeftInMemoryOnceTheInvitationIsSent) {
  if (std::getenv("LD_BIND_NOW") == nullptr) {
    GTEST_SKIP() << "needs LD_BIND_NOW=1 in the environment (ctest sets it)";
  }
  ServerProcess server;
  ASSERT_NE(server.port(), 0);
  asio::io_context io;
  auto link = std::make_shared<LinkContext>();
  link->security = LinkSecurity::offer;
  std::vector<String> heard;
  auto smtp = std::make_unique<SmtpSender>(
      io, std::make_shared<const MailEnvironmentSlot>(make_mail_environment(quick_settings())),
      EnvoltEvents{.statuschange = [&](const String& s) { heard.push_back(s); }});
  SmtpSender& plain = *smtp;
  KeyLineSender sender(std::move(smtp),
                       InvitationContext{&io, link, std::make_shared<ReachContext>(), nullptr},
                       nullptr, [&plain](MessageKey key) { plain.set_message_key(key); });
  sender.set_fromaddress(u"ann@example.org");
  sender.set_smtpserver(from_utf8("smtp://127.0.0.1:" + std::to_string(server.port())));
  sender.set_toaddress(u"bob@example.net");
  sender.set_messagetext(makeinvitation(u"10.0.0.7"));
  sender.sendmail();
  const std::shared_ptr<const LinkKey> key = link->keys.take_offered();
  ASSERT_TRUE(key);
  ASSERT_TRUE(test::run_until(io, [&] { return !heard.empty(); }));
  EXPECT_EQ(heard[0], u"EMAIL SENT");
  test::run_for(io, 100ms);  // the QUIT, and the close
  EXPECT_TRUE(server.took_one_message());
  EXPECT_EQ(copies_of(*key), 0u);
}

}  // namespace
}  // namespace plx
