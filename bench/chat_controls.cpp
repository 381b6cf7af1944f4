/*
 * Times a chat between two controls, the callee in a PeerProcess and the caller in this process.
 * The test side plays the mail: it raises the events of the fake components until the controls
 * have met. From then on the message handlers do the work while run_until turns the loop, and the
 * handler that ends one run starts the next. Both sides count units, not messages, because a text
 * may arrive in pieces or joined to another. The end mark lets the callee finish with success.
 */
#include "bench/chat_controls.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include <asio/io_context.hpp>

#include "bench/peer_process.h"
#include "components/asio_component_factory.h"
#include "control/parlix.h"
#include "platform/invitation.h"
#include "rendezvous/chat_port.h"
#include "testing/call_log.h"
#include "testing/fake_components.h"
#include "testing/fake_site.h"
#include "testing/manual_clock.h"
#include "testing/net/real_loop_fake_mail.h"

namespace plx::bench {
namespace {

using Clock = std::chrono::steady_clock;

// kWindow must not be below kAnswerEvery: the caller would stop sending before the callee had
// enough to answer, and both would wait. Here four answers fit in one window.
constexpr std::size_t kAnswerEvery = 128 << 10;  // units
constexpr std::size_t kWindow = 512 << 10;
// The rendezvous takes two ticks of 2222 ms and more; a whole run ends well within this.
constexpr std::chrono::seconds kLimit{120};
// Compared exactly with the control's status text: if the wording differed, no run would start and
// the caller would wait until kLimit.
constexpr char16_t kConnected[] =
    u"a connection established with the person you are trying to call";
// What the caller sends last, once it has every answer: the callee ends on it. The control
// raises nothing when its peer closes.
constexpr char16_t kEnd = u'\u0004';

// A host with one control placed on a form, on a loop of its own.
struct Host {
  Host() {
    real.set_advertised_address(u"127.0.0.1");
    control.InitProperties();
  }

  // Runs the loop until `done`, the limit, or a stop.
  void run_until(const std::function<bool()>& done) {
    // Each turn waits at most 50 ms, so the limit is noticed on an idle loop too. The caller must
    // check afterwards whether its condition was met.
    const auto until = Clock::now() + kLimit;
    while (!done() && !io.stopped() && Clock::now() < until) {
      io.run_one_for(std::chrono::milliseconds(50));
    }
  }

  // The order matters: later members are built from earlier ones, so the control is destroyed
  // first and the loop last.
  asio::io_context io;
  testing::ManualClock clock;
  testing::CallLog log{&clock};
  testing::FakeComponents mail{clock, log};
  AsioComponentFactory real{io, mail};
  test::RealLoopFakeMail factory{real, mail};
  testing::FakeSite site;
  parlix control{site, factory};
};

// The callee: polls its mailbox, finds the invitation and connects; then `on_message` answers
// what arrives. Ends with 0 on the caller's end mark.
int callee(const std::function<void(Host&, const String&)>& on_message,
           const std::function<void(std::uint16_t)>& report_port) {
  Host host;
  bool ended = false;
  host.control.events().on_qmessagereceived([&](const String& m) {
    // Only the last unit is tested, so a measured text must not contain U+0004: a piece ending in
    // it would finish the callee early.
    if (!m.empty() && m.back() == kEnd) {
      ended = true;
    } else {
      on_message(host, m);
    }
  });
  // The callee connects to the caller, so the fixed port only tells the parent that this side has
  // started.
  report_port(static_cast<std::uint16_t>(kChatPort));
  host.control.qlisten();
  // One mail is announced, then the control's request for it is awaited in the log before the
  // invitation is handed over.
  host.mail.pouchly().raise_nummailretrieved(1);
  host.run_until([&] { return !host.log.lines_with("getmessage(1)").empty(); });
  host.mail.pouchly().raise_messageretrieved(makeinvitation(u"127.0.0.1"));
  host.run_until([&] { return ended; });
  return ended ? 0 : 1;
}

// The caller: qconnect, then `start` once connected.
void caller(Host& host, const std::function<void()>& start) {
  host.control.events().on_qconnecttostatus([start](const String& s) {
    if (s == kConnected) start();
  });
  host.control.qconnect();
  host.mail.envolt().raise_statuschange(u"EMAIL SENT");
}

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// The loopback of a new namespace starts down, so its flags are read and written back with IFF_UP
// added. When this step fails, the result is false but the process has already left its old
// network.
bool enter_private_network() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  if (fd >= 0) close(fd);
  return up;
}

std::vector<double> chat_stream_seconds(const String& text, std::size_t count, int runs) {
  const std::size_t total = text.size() * count;
  PeerProcess peer([&](const auto& report_port) {
    std::size_t units = 0;
    std::size_t next_answer = kAnswerEvery;
    return callee(
        [&](Host& host, const String& m) {
          units += m.size();
          // One message can pass several marks: at 300,000 units from zero, two answers go out
          // (131,072 and 262,144) and the next is due at 393,216.
          for (; units >= next_answer; next_answer += kAnswerEvery)
            host.control.qwsendmessage(u"k");
          if (units < total) return;
          host.control.qwsendmessage(u"d");
          // Nothing of the next run can be counted here yet, as the caller starts it only on this
          // "d".
          units = 0;
          next_answer = kAnswerEvery;
        },
        report_port);
  });
  if (peer.port() == 0) throw std::runtime_error("the callee did not start");

  Host host;
  std::vector<double> results;
  Clock::time_point start;
  std::size_t sent = 0;
  std::size_t answered = 0;
  const auto fill = [&] {
    // With a text of 1,024 units the first fill sends 512 messages, and each "k" makes room for
    // 128 more.
    for (; sent < total && sent - answered < kWindow; sent += text.size()) {
      host.control.qcsendmessage(text);
    }
  };
  const auto begin_run = [&] {
    sent = answered = 0;
    start = Clock::now();
    fill();
  };
  host.control.events().on_qmessagereceived([&](const String& m) {
    // Answers may arrive joined, as in "kkd", so each unit is read by itself. A run's "k"s come
    // before its "d", so none is left to count in the next.
    for (char16_t c : m) {
      if (c == u'k') answered += kAnswerEvery;
      if (c != u'd') continue;
      results.push_back(seconds(start, Clock::now()));
      if (results.size() < static_cast<std::size_t>(runs)) begin_run();
    }
    fill();
  });
  caller(host, begin_run);
  host.run_until([&] { return results.size() == static_cast<std::size_t>(runs); });
  host.control.qcsendmessage(String(1, kEnd));
  host.control.connectorclose();
  host.io.run_for(std::chrono::milliseconds(200));  // for a close that is still sending
  if (results.size() != static_cast<std::size_t>(runs) || !peer.succeeded()) {
    throw std::runtime_error("the chat stream through two controls failed");
  }
  return results;
}

std::vector<double> chat_round_trip_seconds(const String& text, std::size_t count, int runs) {
  PeerProcess peer([&](const auto& report_port) {
    return callee([](Host& host, const String& m) { host.control.qwsendmessage(m); }, report_port);
  });
  if (peer.port() == 0) throw std::runtime_error("the callee did not start");

  Host host;
  std::vector<double> results;
  Clock::time_point start;
  std::size_t trips = 0;
  std::size_t units = 0;
  const auto begin_run = [&] {
    trips = units = 0;
    start = Clock::now();
    host.control.qcsendmessage(text);
  };
  host.control.events().on_qmessagereceived([&](const String& m) {
    // The callee echoes pieces as they come: 1,000 units returned as 600 and 400 make one trip, at
    // the second piece.
    units += m.size();
    if (units < text.size()) return;
    units -= text.size();
    // begin_run sent the first text, so a count of 3 sends two more here and the third return ends
    // the batch. The result is the time of the whole batch.
    if (++trips < count) return host.control.qcsendmessage(text);
    results.push_back(seconds(start, Clock::now()));
    if (results.size() < static_cast<std::size_t>(runs)) begin_run();
  });
  caller(host, begin_run);
  host.run_until([&] { return results.size() == static_cast<std::size_t>(runs); });
  host.control.qcsendmessage(String(1, kEnd));
  host.control.connectorclose();
  host.io.run_for(std::chrono::milliseconds(200));  // for a close that is still sending
  if (results.size() != static_cast<std::size_t>(runs) || !peer.succeeded()) {
    throw std::runtime_error("the chat round trips through two controls failed");
  }
  return results;
}

}  // namespace plx::bench
