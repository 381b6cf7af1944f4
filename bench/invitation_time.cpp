/*
 * Measures how many milliseconds port mapping adds to sending an invitation, by timing calls
 * without it and then with it. The mail drop runs on one thread in the router's outside namespace
 * and the caller on another in a home namespace, each entering from its own thread. The router has
 * to be up before the drop, and the drop before the calls, which need its certificate in a file.
 */
#include "bench/invitation_time.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "components/asio_component_factory.h"
#include "container/form.h"
#include "mail/mail_settings.h"
#include "maildrop/mail_drop.h"
#include "platform/text.h"
#include "testing/net/home_router.h"

namespace plx::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kLimit{20};

// The mail drop on the outside machine, on a thread and loop of its own.
class OutsideDrop {
 public:
  explicit OutsideDrop(const test::HomeRouter& router) {
    std::atomic<int> state{0};  // 1 ready, -1 failed
    thread_ = std::thread([&, name = router.outside_namespace(), at = router.outside_address()] {
      // A socket belongs to the network namespace its thread is in when it is made, so the thread
      // moves before the drop opens any.
      if (!test::enter_namespace(name)) {
        state = -1;
        return;
      }
      maildrop::Options options;
      options.listen_address = at;
      options.smtp_port = 2525;
      options.pop3_port.reset();
      try {
        maildrop::MailDrop drop(io_, options);
        drop.add_user("bob", "bob-pw");
        certificate_ = drop.certificate_pem();
        auto work = asio::make_work_guard(io_);
        // Set after the certificate is stored: the constructor reads nothing else of this thread's
        // until the atomic has changed, and then sees that write too.
        state = 1;
        io_.run();
      } catch (const std::exception&) {
        state = -1;
      }
    });
    while (state == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ready_ = state == 1;
  }
  ~OutsideDrop() {
    // Ends run() on the other thread, where the drop is a local and so is destroyed. After a
    // failed start the thread has returned already, and the join is still needed.
    io_.stop();
    thread_.join();
  }
  bool ready() const { return ready_; }
  const std::string& certificate() const { return certificate_; }

 private:
  asio::io_context io_;
  std::thread thread_;
  std::string certificate_;
  bool ready_ = false;
};

// Milliseconds from qconnect to "waitnig for response...", the best of `repeat`.
double best_invitation_ms(const test::HomeRouter& router, const std::string& ca_file, bool map_port,
                          int repeat) {
  double best = 1e9;
  std::string failure;
  std::thread caller([&] {
    if (!test::enter_namespace(router.home_namespace(0))) {
      failure = "cannot enter the home namespace";
      return;
    }
    for (int run = 0; run < repeat && failure.empty(); ++run) {
      // Loop, factory and form are new in each run, so an invitation does not profit from what an
      // earlier one set up.
      asio::io_context io;
      AsioComponentFactory components(io);
      MailSettings mail;
      mail.ca_file = ca_file;
      components.set_mail_settings(mail);
      components.set_link_security(LinkSecurity::offer);
      components.set_port_mapping(map_port);
      Form form(components);
      parlix& chat = form.add(u"chat");
      bool sent = false;
      String status;
      chat.events().on_qconnecttostatus([&](const String& s) {
        status = s;
        // Has to match the control's status letter for letter, its spelling included, or the run
        // waits until kLimit.
        sent = sent || s == u"waitnig for response...";
      });
      chat.set_qhostemail(u"ann@drop.test");
      chat.set_qconnecttoemail(u"bob@drop.test");
      chat.set_QSMTPMAILSERVER(from_utf8("smtp://" + router.outside_address() + ":2525"));
      const auto start = Clock::now();
      chat.qconnect();
      while (!sent && Clock::now() - start < kLimit) io.run_one_for(std::chrono::milliseconds(50));
      if (!sent) {
        // The last status tells how far the call had got when the time ran out.
        failure = "the invitation was not sent: " + to_utf8(status);
        break;
      }
      best =
          std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      chat.connectorclose();  // the mapping goes with the listener
      // Gives the work that closing started some time on the loop before the loop is destroyed.
      io.run_for(std::chrono::milliseconds(200));
    }
  });
  // The thread writes `best` and `failure`, so they are read only after the join; a failure is
  // thrown from here because an exception leaving the thread would end the process.
  caller.join();
  if (!failure.empty()) throw std::runtime_error(failure);
  return best;
}

}  // namespace

Figure invitation_time(bool upnp_only, int repeat) {
  const std::string name = std::string("invitation sent from call, mapping by ") +
                           (upnp_only ? "UPnP" : "PCP") + " (ratio: ms more)";
  // The milliseconds that a mapping may add, not a factor.
  const double goal = upnp_only ? 2500 : 50;
  test::HomeRouter router({.upnp = true, .natpmp = !upnp_only});
  if (!router.ready()) return at_most(name, "not measured: " + router.why_not(), "", 0, goal);
  OutsideDrop drop(router);
  if (!drop.ready()) return at_most(name, "not measured: the mail drop did not start", "", 0, goal);
  char pattern[] = "/tmp/parlix-bench-ca-XXXXXX";
  // Creates the file and fills in the X's in place, so `pattern` is its path from here on. The
  // descriptor is closed because the stream opens the file by name.
  const int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  std::ofstream(pattern) << drop.certificate();
  const double without = best_invitation_ms(router, pattern, false, repeat);
  const double with = best_invitation_ms(router, pattern, true, repeat);
  std::remove(pattern);
  // A difference: 40 ms with the mapping and 12 ms without give 28, within the 50 allowed for PCP.
  return at_most(name, with_unit(with, 1, "ms"), "no mapping " + with_unit(without, 1, "ms"),
                 with - without, goal);
}

}  // namespace plx::bench
