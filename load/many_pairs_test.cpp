// Twenty pairs at once. Each connector runs in a process and network namespace of its own
// (port 4900 can be taken once per namespace), linked to the test's namespace by a veth pair;
// the waiters run on one loop beside an in-process mail drop. Each pair meets through the drop,
// then sends 1,000 texts each way: every byte arrives, in order, nothing lost or duplicated.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "components/asio_component_factory.h"
#include "control/parlix.h"
#include "load/drop_thread.h"
#include "platform/text.h"
#include "testing/call_log.h"
#include "testing/fake_components.h"
#include "testing/fake_site.h"
#include "testing/manual_clock.h"
#include "testing/net/private_network.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPairs = 20;
constexpr int kTexts = 1000;
constexpr char16_t kWaiting[] = u"waitnig for response...";
constexpr char16_t kEstablished[] =
    u"a connection established with the person you are trying to call";
constexpr char16_t kMade[] = u"a connection was made with someone attempting to call you";

std::string host_address(int pair) {
  return "10.77." + std::to_string(pair) + ".1";
}
std::string far_address(int pair) {
  return "10.77." + std::to_string(pair) + ".2";
}

// The texts one side sends, and so what the other must hear, in order.
String text(char side, int pair, int n) {
  return from_utf8(std::string(1, side) + std::to_string(pair) + "#" + std::to_string(n) +
                   " \xE4\xB8\xAD;");
}
String all_texts(char side, int pair) {
  String all;
  for (int n = 0; n < kTexts; ++n) all += text(side, pair, n);
  return all;
}

bool sh(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// One side of a pipe: a byte to say "go on".
void tell(int fd) {
  const char go = 1;
  (void)!write(fd, &go, 1);
}
bool hear(int fd) {
  char go = 0;
  return read(fd, &go, 1) == 1;
}

struct Control {
  Control(testing::FakeSite& site, ComponentFactory& factory) : control(site, factory) {
    control.InitProperties();
    control.events().on_qconnecttostatus([this](const String& s) { status.push_back(s); });
    control.events().on_qlistenstatus([this](const String& s) { status.push_back(s); });
    control.events().on_qmessagereceived([this](const String& m) { heard += m; });
  }
  bool heard_status(const String& s) const {
    return std::find(status.begin(), status.end(), s) != status.end();
  }
  parlix control;
  std::vector<String> status;
  String heard;
};

// The connector's process, in its own namespace once the test has linked it: invites user<pair>
// through the drop, sends its texts once connected and ends with 0 when it heard every text of
// the waiter. Exit codes tell where it stopped.
int connector(int pair, std::uint16_t smtp_port, const std::string& ca_file, int go) {
  if (!hear(go)) return 10;
  const std::string dev = "pb" + std::to_string(pair);
  if (!sh("ip link set lo up && ip addr add " + far_address(pair) + "/24 dev " + dev +
          " && ip link set " + dev + " up")) {
    return 11;
  }
  asio::io_context io;
  testing::ManualClock clock;
  testing::CallLog log{&clock};
  testing::FakeComponents labels{clock, log};
  AsioComponentFactory factory{io, labels};
  factory.set_advertised_address(from_utf8(far_address(pair)));
  MailSettings settings;
  settings.ca_file = ca_file;
  factory.set_mail_settings(settings);
  testing::FakeSite site;
  Control c(site, factory);
  c.control.set_qhostemail(from_utf8("caller" + std::to_string(pair) + "@drop.test"));
  c.control.set_QSMTPMAILSERVER(
      from_utf8("smtp://" + host_address(pair) + ":" + std::to_string(smtp_port)));
  c.control.set_qconnecttoemail(from_utf8("user" + std::to_string(pair) + "@drop.test"));
  c.control.qconnect();
  if (!test::run_until(
          io, [&] { return c.heard_status(kWaiting); }, 60s))
    return 12;
  if (!test::run_until(
          io, [&] { return c.heard_status(kEstablished); }, 90s))
    return 13;
  for (int n = 0; n < kTexts; ++n) c.control.qcsendmessage(text('c', pair, n));
  const String expected = all_texts('w', pair);
  if (!test::run_until(
          io, [&] { return c.heard.size() >= expected.size(); }, 90s))
    return 14;
  if (c.heard != expected) return 15;
  // What is still queued goes out; the connection ends once the waiter has closed too.
  c.control.connectorclose();
  test::run_until(
      io, [] { return false; }, 30s);
  return 0;
}

TEST(ManyPairsTest, TwentyPairsInNamespacesOfTheirOwnExchangeEveryTextInOrder) {
  if (!test::in_private_network()) return;
  const std::string prefix =
      std::string(PARLIX_TEST_WORK_DIR) + "/many-pairs-" + std::to_string(getpid()) + "-";
  test::DropThread drop(kPairs, "pair-pw", prefix, [](maildrop::Options& o) {
    o.listen_address = "0.0.0.0";
    for (int i = 0; i < kPairs; ++i) o.certificate_names.push_back(host_address(i));
  });
  const std::uint16_t smtp_port = drop.drop().smtp_port();

  // Every connector's process first, before any thread of this one runs.
  std::vector<pid_t> children;
  std::vector<int> go_pipes, ready_pipes;
  for (int i = 0; i < kPairs; ++i) {
    int go[2], ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(go[1]);
      close(ready[0]);
      if (unshare(CLONE_NEWNET) != 0) _exit(9);
      tell(ready[1]);
      _exit(connector(i, smtp_port, drop.ca_file(), go[0]));
    }
    close(go[0]);
    close(ready[1]);
    children.push_back(child);
    go_pipes.push_back(go[1]);
    ready_pipes.push_back(ready[0]);
  }
  const auto end_children = [&] {
    for (pid_t c : children) kill(c, SIGKILL);
  };
  for (int i = 0; i < kPairs; ++i) {
    const std::string a = "pa" + std::to_string(i), b = "pb" + std::to_string(i);
    const bool linked = hear(ready_pipes[i]) &&
                        sh("ip link add " + a + " type veth peer name " + b + " netns " +
                           std::to_string(children[i]) + " && ip addr add " + host_address(i) +
                           "/24 dev " + a + " && ip link set " + a + " up");
    if (!linked) {
      end_children();
      FAIL() << "cannot give connector " << i << " a namespace linked to this one";
    }
  }
  drop.start();
  for (int fd : go_pipes) tell(fd);

  asio::io_context io;
  testing::ManualClock clock;
  testing::CallLog log{&clock};
  testing::FakeComponents labels{clock, log};
  AsioComponentFactory factory{io, labels};
  MailSettings settings;
  settings.ca_file = drop.ca_file();
  factory.set_mail_settings(settings);
  testing::FakeSite site;
  std::vector<std::unique_ptr<Control>> waiters;
  std::vector<bool> sent(kPairs, false);
  for (int i = 0; i < kPairs; ++i) {
    waiters.push_back(std::make_unique<Control>(site, factory));
    Control& w = *waiters.back();
    w.control.set_QPOPMAILSERVER(from_utf8(drop.pop3_server()));
    w.control.set_qusername(from_utf8("user" + std::to_string(i)));
    w.control.set_qpassword(u"pair-pw");
    w.control.qlisten();
  }
  std::vector<String> expected;
  for (int i = 0; i < kPairs; ++i) expected.push_back(all_texts('c', i));
  const bool all_heard = test::run_until(
      io,
      [&] {
        bool done = true;
        for (int i = 0; i < kPairs; ++i) {
          Control& w = *waiters[i];
          if (!sent[i] && w.heard_status(kMade)) {
            sent[i] = true;
            for (int n = 0; n < kTexts; ++n) w.control.qwsendmessage(text('w', i, n));
          }
          done = done && w.heard.size() >= expected[i].size();
        }
        return done;
      },
      150s);
  for (int i = 0; i < kPairs; ++i) {
    SCOPED_TRACE("pair " + std::to_string(i));
    EXPECT_TRUE(sent[i]) << "the waiter never connected";
    EXPECT_EQ(waiters[i]->heard, expected[i]);
  }
  EXPECT_TRUE(all_heard);
  for (auto& w : waiters) w->control.waiterclose();
  // Every connector has heard all it should once its process ends with 0.
  const auto limit = Clock::now() + 60s;
  for (int i = 0; i < kPairs; ++i) {
    int status = -1;
    while (waitpid(children[i], &status, WNOHANG) == 0 && Clock::now() < limit) {
      test::run_for(io, 20ms);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "connector " << i << " ended with status " << status;
    if (!WIFEXITED(status)) kill(children[i], SIGKILL), waitpid(children[i], &status, 0);
  }
  for (int fd : go_pipes) close(fd);
  for (int fd : ready_pipes) close(fd);
}

}  // namespace
}  // namespace plx
