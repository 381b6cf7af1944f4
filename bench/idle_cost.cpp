/*
 * Measures the CPU time that waiting controls take, by reading the calling thread's CPU clock
 * before and after its event loop has run for a set time. The mail drop has a loop and thread of
 * its own, so its work stays out of the figures. A DropOnThread is filled and asked for its ports
 * first and started after that; then the controls are set up on the loop of a Host, or on Qt's,
 * and run on the calling thread. The results are scaled to a minute.
 */
#include "bench/idle_cost.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#if PARLIX_BENCH_QT
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "qt/parlix_widget.h"
#include "qt/qt_component_factory.h"
#endif

#include "components/asio_component_factory.h"
#include "control/parlix.h"
#include "maildrop/mail_drop.h"
#include "platform/text.h"
#include "testing/call_log.h"
#include "testing/fake_components.h"
#include "testing/fake_site.h"
#include "testing/manual_clock.h"

namespace plx::bench {
namespace {

// User and system time of the calling thread alone; RUSAGE_SELF would add the drop's thread.
// RUSAGE_THREAD is specific to Linux.
double thread_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The first seconds of a waiter are not counted: what a process pays once, not a minute (the
// first TLS context, Qt's font configuration on the first text it lays out), is no idle cost.
constexpr std::chrono::seconds kWarmUp{5};

// CPU seconds of this thread while `io` runs for `seconds`.
double cpu_while_running(asio::io_context& io, int seconds) {
  // The work guard of a Host would keep run() from ever returning, so this timer stops the loop
  // when the time is up.
  asio::steady_timer end(io, std::chrono::seconds(seconds));
  end.async_wait([&](const std::error_code&) { io.stop(); });
  const double before = thread_cpu_seconds();
  // A stopped loop, as this function leaves it, returns from run() at once until it is restarted.
  // This is what lets idle_pair_cost use one loop for the baseline, the meeting and the
  // measurement.
  io.restart();
  io.run();
  return thread_cpu_seconds() - before;
}

// Runs `io` until `done`, at most `limit`.
bool run_until(asio::io_context& io, const std::function<bool()>& done,
               std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  io.restart();
  while (!done() && std::chrono::steady_clock::now() < until) {
    // Waits at most 50 ms for a handler, so the limit is noticed even when nothing happens on the
    // loop. `done` is asked once more on return, so a condition met by the last handler counts.
    io.run_one_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A mail drop with user bob (and ann), in memory, on a loop and thread of its own; its
// certificate in a file for the readers.
class DropOnThread {
 public:
  DropOnThread() : guard_(asio::make_work_guard(io_)) {
    maildrop::Options options;
    options.host_name = "drop.test";
    drop_ = std::make_unique<maildrop::MailDrop>(io_, options);
    drop_->add_user("bob", "idle-pw");
    drop_->add_user("ann", "idle-pw");
    // The temporary stream is closed at the end of this statement, so the certificate is written
    // out before a reader is given the path.
    std::ofstream(ca_file_) << drop_->certificate_pem();
  }
  ~DropOnThread() {
    // Without start() no thread runs the loop: a posted stop would never be carried out and the
    // wait below would not end. Then only the file is removed.
    if (thread_.joinable()) {
      std::promise<void> stopped;
      // The drop is served on its loop's thread, so it is stopped there. The wait comes before
      // io_.stop(), since a loop stopped first might never run this handler.
      asio::post(io_, [&] {
        drop_->stop();
        stopped.set_value();
      });
      stopped.get_future().wait();
      guard_.reset();
      io_.stop();
      thread_.join();
    }
    std::remove(ca_file_.c_str());
  }
  maildrop::MailDrop& drop() { return *drop_; }  // until start()
  void start() {
    thread_ = std::thread([this] { io_.run(); });
  }
  const std::string& ca_file() const { return ca_file_; }

 private:
  // Members are destroyed in reverse order, so the drop and the guard go before the loop they were
  // made on.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::unique_ptr<maildrop::MailDrop> drop_;
  // The process id keeps two benches running at once apart. Within one process the name is the
  // same each time, so one DropOnThread has to be gone before the next is made.
  std::string ca_file_ = "/tmp/parlix-bench-idle-" + std::to_string(::getpid()) + ".pem";
  std::thread thread_;
};

// The loop of the controls and what they are made with.
struct Host {
  explicit Host(const std::string& ca_file) {
    MailSettings settings;
    settings.ca_file = ca_file;
    factory.set_mail_settings(settings);
    factory.set_advertised_address(u"127.0.0.1");
  }
  // The order of these members matters: the guard and the factory are made with `io`, the log with
  // `clock`, the labels with both `clock` and `log`, and each needs its parts to exist first and
  // to be destroyed after it.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  testing::ManualClock clock;
  testing::CallLog log{&clock};
  testing::FakeComponents labels{clock, log};
  AsioComponentFactory factory{io, labels};
  testing::FakeSite site;
};

// A drop on its own thread whose mailbox of bob holds 100 messages without an invitation.
std::string fill_mailbox(DropOnThread& drop) {
  // Delivers from the calling thread, so it has to come before start(), while no other thread uses
  // the drop.
  for (int i = 0; i < 100; ++i) {
    drop.drop().deliver("bob",
                        "Subject: note " + std::to_string(i) + "\r\n\r\nNo invitation here.\r\n");
  }
  return "pop3://127.0.0.1:" + std::to_string(drop.drop().pop3_port());
}

// One message a tick of 2222 ms; fewer would mean the waiter is not really polling.
void check_polling(int fetched, int seconds) {
  // For 60 s this is 60,000 / 2,222 = 27 in whole numbers, less 2 for ticks that fall at the
  // edges: 25 messages pass and 24 throw. At 6 s or less the bound is zero or lower, so the check
  // cannot fail.
  if (fetched < seconds * 1000 / 2222 - 2) {
    throw std::runtime_error("idle cost: the waiter fetched only " + std::to_string(fetched) +
                             " messages");
  }
}

// The CPU seconds of the asio host's loop while its waiter polls `pop3` for `seconds`, and the
// messages it fetched meanwhile.
std::pair<double, int> asio_waiter(const std::string& pop3, const std::string& ca_file,
                                   int seconds) {
  Host host(ca_file);
  int fetched = 0;
  ComponentWatch watch;
  watch.message_retrieved = [&](const String&) { ++fetched; };
  host.factory.set_watch(std::move(watch));
  // Declared after `host`, so the control is gone before the loop, the site and the factory it was
  // given.
  parlix waiter(host.site, host.factory);
  waiter.InitProperties();
  waiter.set_QPOPMAILSERVER(from_utf8(pop3));
  waiter.set_qusername(u"bob");
  waiter.set_qpassword(u"idle-pw");
  waiter.qlisten();
  // The waiter already polls during the warm-up: its CPU time there is left out of `busy`, but the
  // messages it fetches are in `fetched`.
  host.io.run_for(kWarmUp);
  const double busy = cpu_while_running(host.io, seconds);
  check_polling(fetched, seconds);
  return {busy, fetched};
}

Figure idle_figure(const std::string& name, double busy, double empty, int seconds) {
  // 0.02 s measured over 30 s becomes 0.04 s a minute, which meets the goal of 0.05. The ratio of
  // this row is that number of seconds; the empty loop is only shown beside it, neither divided by
  // nor subtracted.
  const double scale = 60.0 / seconds;
  return at_most(name, with_unit(busy * scale, 3, "s"),
                 "the loop alone " + with_unit(empty * scale, 3, "s"), busy * scale, 0.05);
}

}  // namespace

Figure idle_waiter_cost(int seconds) {
  DropOnThread drop;
  const std::string pop3 = fill_mailbox(drop);
  drop.start();
  double empty = 0;
  {
    // The empty loop has a Host of its own, gone before the waiter's is made.
    Host host(drop.ca_file());
    empty = cpu_while_running(host.io, seconds);
  }
  const auto [busy, fetched] = asio_waiter(pop3, drop.ca_file(), seconds);
  return idle_figure("idle cost: a waiter polling 100 messages on the mail drop (" +
                         std::to_string(fetched) + " fetched), CPU per 60 s",
                     busy, empty, seconds);
}

Figure idle_pair_cost(int seconds) {
  DropOnThread drop;
  const std::string smtp = "smtp://127.0.0.1:" + std::to_string(drop.drop().smtp_port());
  const std::string pop3 = "pop3://127.0.0.1:" + std::to_string(drop.drop().pop3_port());
  drop.start();
  Host host(drop.ca_file());
  // Taken before the controls exist, since afterwards this same loop carries their work.
  const double empty = cpu_while_running(host.io, seconds);

  parlix connector(host.site, host.factory), waiter(host.site, host.factory);
  bool established = false, made = false;
  connector.InitProperties();
  waiter.InitProperties();
  connector.events().on_qconnecttostatus([&](const String& s) {
    // Later statuses must not undo the meeting, so the flag stays set once the text has been seen.
    // The comparison is exact: a change in the control's wording would make the wait below time
    // out.
    established =
        established || s == u"a connection established with the person you are trying to call";
  });
  waiter.events().on_qlistenstatus([&](const String& s) {
    made = made || s == u"a connection was made with someone attempting to call you";
  });
  // The connector gets ann's address and the drop's SMTP port, the waiter ann's mailbox on its
  // POP3 port. Nothing else set here tells the two of each other.
  connector.set_qhostemail(u"bob@drop.test");
  connector.set_QSMTPMAILSERVER(from_utf8(smtp));
  connector.set_qconnecttoemail(u"ann@drop.test");
  connector.qconnect();
  waiter.set_QPOPMAILSERVER(from_utf8(pop3));
  waiter.set_qusername(u"ann");
  waiter.set_qpassword(u"idle-pw");
  waiter.qlisten();
  if (!run_until(
          host.io, [&] { return established && made; }, std::chrono::seconds(60))) {
    // Going on would time two controls still looking for each other and show that as the cost of a
    // connected pair.
    throw std::runtime_error("idle pair: the two controls did not meet");
  }
  // The reader's session after the finding ends by itself; that is part of the cost.
  const double busy = cpu_while_running(host.io, seconds);
  // Closed only after the measurement, so that closing is not part of `busy`.
  connector.connectorclose();
  waiter.waiterclose();
  return idle_figure("idle cost: a connected pair saying nothing, CPU per 60 s", busy, empty,
                     seconds);
}

#if PARLIX_BENCH_QT
Figure idle_widget_cost(int seconds) {
  DropOnThread drop;
  const std::string pop3 = fill_mailbox(drop);
  drop.start();
  // The baseline runs first and to its end: its control and Host are destroyed before the widget
  // is made, so the two never poll bob's mailbox at once.
  const double asio_busy = asio_waiter(pop3, drop.ca_file(), seconds).first;

  // QApplication chooses its platform plugin when it is constructed, so this has to come first. A
  // platform set from outside is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication takes argc by reference and needs it and argv for as long as it lives, hence the
  // named locals declared before it.
  int argc = 1;
  char name[] = "parlix_bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  qt::QtComponentFactory components;
  MailSettings settings;
  settings.ca_file = drop.ca_file();
  components.set_mail_settings(settings);
  int fetched = 0;
  ComponentWatch watch;
  watch.message_retrieved = [&](const String&) { ++fetched; };
  components.set_watch(std::move(watch));
  double busy = 0;
  {
    ParlixWidget waiter(components);
    waiter.set_QPOPMAILSERVER(QString::fromStdString(pop3));
    waiter.set_qusername(QStringLiteral("bob"));
    waiter.set_qpassword(QStringLiteral("idle-pw"));
    waiter.qlisten();
    // Two event loops in a row: the widget polls through both, but only the second lies between
    // the two readings of the CPU clock.
    QEventLoop warm_up;
    QTimer::singleShot(kWarmUp, &warm_up, &QEventLoop::quit);
    warm_up.exec();
    QEventLoop loop;
    QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
    const double before = thread_cpu_seconds();
    loop.exec();
    busy = thread_cpu_seconds() - before;
  }
  check_polling(fetched, seconds);
  // Both times are scaled alike for display, so the ratio uses them as measured. A baseline of
  // zero seconds gives a ratio of 0 instead of a division by zero.
  return at_most("idle cost: a ParlixWidget waiting on Qt's loop, CPU per 60 s",
                 with_unit(busy * 60.0 / seconds, 3, "s"),
                 "the asio host's waiter " + with_unit(asio_busy * 60.0 / seconds, 3, "s"),
                 asio_busy > 0 ? busy / asio_busy : 0, 1.0);
}
#endif

}  // namespace plx::bench
