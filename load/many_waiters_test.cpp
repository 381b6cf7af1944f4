// Many waiting controls on one loop, each polling its own mailbox on an in-process mail drop
// for a bounded time: every check is answered with its count, no control falls behind the beat
// of its timers beyond a generous slack, and memory stays flat once every control has cycled.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/steady_timer.hpp>

#include "components/asio_component_factory.h"
#include "control/parlix.h"
#include "load/drop_thread.h"
#include "platform/text.h"
#include "testing/call_log.h"
#include "testing/fake_components.h"
#include "testing/fake_site.h"
#include "testing/manual_clock.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#ifdef PARLIX_SANITIZED
// Under the sanitizers every TLS handshake costs several times as much, and the allocator keeps
// freed memory in quarantine, so the figure of memory says nothing there.
constexpr int kWaiters = 100;
constexpr bool kMeasureMemory = false;
#else
// A thousand waiters on one drop keep more sessions open at once than the 64 it takes (the
// checks on a 2222 ms beat overlap with the ends of TLS sessions): some checks are then turned
// away as "too many connections". 300 stay within the limit.
constexpr int kWaiters = 300;
constexpr bool kMeasureMemory = true;
#endif
constexpr auto kRun = 45s;
// One cycle with one message: the count, a tick that fetches it, a tick that ends the pass and
// a tick that checks again; each tick 2222 ms. The slack allows for a loaded machine.
constexpr auto kCycle = 3 * 2222ms;
constexpr auto kSlackPerCycle = 1500ms;

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Waiter {
  Waiter(testing::FakeSite& site, ComponentFactory& factory, int index, const std::string& pop3)
      : control(site, factory) {
    control.InitProperties();
    control.events().on_qlistenstatus([this](const String& s) {
      if (s == u"127.0.0.1: 1 message from the last 15 min") {
        ++counts;
      } else {
        others.push_back(to_utf8(s));
      }
    });
    control.set_QPOPMAILSERVER(from_utf8(pop3));
    control.set_qusername(from_utf8("user" + std::to_string(index)));
    control.set_qpassword(u"load-pw");
  }
  parlix control;
  int counts = 0;
  std::vector<std::string> others;
};

TEST(ManyWaitersTest, EveryCheckOfEveryWaiterIsAnsweredOnTheBeatAndMemoryStaysFlat) {
  const std::string prefix =
      std::string(PARLIX_TEST_WORK_DIR) + "/many-waiters-" + std::to_string(getpid()) + "-";
  test::DropThread drop(kWaiters, "load-pw", prefix);
  for (int i = 0; i < kWaiters; ++i) {
    drop.drop().deliver(
        "user" + std::to_string(i),
        "Subject: not an invitation\r\n\r\nJust a note " + std::to_string(i) + ".\r\n");
  }
  drop.start();

  asio::io_context io;
  testing::ManualClock clock;
  testing::CallLog log{&clock};
  testing::FakeComponents labels{clock, log};
  AsioComponentFactory factory{io, labels};
  MailSettings settings;
  settings.ca_file = drop.ca_file();
  // Each request in a session of its own: the drop takes 64 clients at once, and a thousand
  // sessions kept open between ticks would be more.
  settings.pop3_quiet_spell = 1ms;
  factory.set_mail_settings(settings);
  testing::FakeSite site;

  std::vector<std::unique_ptr<Waiter>> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(std::make_unique<Waiter>(site, factory, i, drop.pop3_server()));
  }
  // The starts are spread over the first tick, so that the checks are too.
  const auto start = Clock::now();
  std::vector<std::unique_ptr<asio::steady_timer>> starters;
  for (int i = 0; i < kWaiters; ++i) {
    auto timer = std::make_unique<asio::steady_timer>(io, start + 2222ms * i / kWaiters);
    timer->async_wait([&, i](const std::error_code&) { waiters[i]->control.qlisten(); });
    starters.push_back(std::move(timer));
  }

  long early_kib = 0;
  asio::steady_timer memory_probe(io, start + 2 * (kCycle + kSlackPerCycle));
  memory_probe.async_wait([&](const std::error_code&) { early_kib = resident_kib(); });
  test::run_for(io, std::chrono::duration_cast<std::chrono::milliseconds>(kRun));
  const long late_kib = resident_kib();

  const int expected = static_cast<int>((kRun - 2222ms) / (kCycle + kSlackPerCycle));
  int fewest = 1 << 30;
  int refused = 0, refused_waiters = 0;
  for (const auto& w : waiters) {
    refused += static_cast<int>(w->others.size());
    refused_waiters += w->others.empty() ? 0 : 1;
  }
  std::printf("checks not answered with a count: %d, at %d waiters\n", refused, refused_waiters);
  for (int i = 0; i < kWaiters; ++i) {
    SCOPED_TRACE("waiter " + std::to_string(i));
    const Waiter& w = *waiters[i];
    fewest = std::min(fewest, w.counts);
    EXPECT_TRUE(w.others.empty()) << "first: " << w.others.front();
    EXPECT_GE(w.counts, expected);
    if (::testing::Test::HasFailure()) break;  // one waiter's account is enough to read
  }
  std::printf(
      "%d waiters, %lld s: fewest checks answered %d (at least %d expected); RSS %ld KiB "
      "after two cycles, %ld KiB at the end\n",
      kWaiters, static_cast<long long>(kRun.count()), fewest, expected, early_kib, late_kib);
  if (kMeasureMemory) {
    ASSERT_GT(early_kib, 0);
    EXPECT_LT(late_kib - early_kib, 16 * 1024) << "memory grew while the waiters cycled";
  }
  for (auto& w : waiters) w->control.waiterclose();
  waiters.clear();
  test::run_for(io, 200ms);
}

}  // namespace
}  // namespace plx
