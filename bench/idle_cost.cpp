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

double thread_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of this thread while `io` runs for `seconds`.
double cpu_while_running(asio::io_context& io, int seconds) {
  asio::steady_timer end(io, std::chrono::seconds(seconds));
  end.async_wait([&](const std::error_code&) { io.stop(); });
  const double before = thread_cpu_seconds();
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
    std::ofstream(ca_file_) << drop_->certificate_pem();
  }
  ~DropOnThread() {
    if (thread_.joinable()) {
      std::promise<void> stopped;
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
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::unique_ptr<maildrop::MailDrop> drop_;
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
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  testing::ManualClock clock;
  testing::CallLog log{&clock};
  testing::FakeComponents labels{clock, log};
  AsioComponentFactory factory{io, labels};
  testing::FakeSite site;
};

Figure idle_figure(const std::string& name, double busy, double empty, int seconds) {
  const double scale = 60.0 / seconds;
  return at_most(name, with_unit(busy * scale, 3, "s"),
                 "the loop alone " + with_unit(empty * scale, 3, "s"), busy * scale, 0.05);
}

}  // namespace

Figure idle_waiter_cost(int seconds) {
  DropOnThread drop;
  for (int i = 0; i < 100; ++i) {
    drop.drop().deliver("bob",
                        "Subject: note " + std::to_string(i) + "\r\n\r\nNo invitation here.\r\n");
  }
  const std::string pop3 = "pop3://127.0.0.1:" + std::to_string(drop.drop().pop3_port());
  drop.start();
  Host host(drop.ca_file());
  const double empty = cpu_while_running(host.io, seconds);
  int fetched = 0;
  ComponentWatch watch;
  watch.message_retrieved = [&](const String&) { ++fetched; };
  host.factory.set_watch(std::move(watch));
  parlix waiter(host.site, host.factory);
  waiter.InitProperties();
  waiter.set_QPOPMAILSERVER(from_utf8(pop3));
  waiter.set_qusername(u"bob");
  waiter.set_qpassword(u"idle-pw");
  waiter.qlisten();
  const double busy = cpu_while_running(host.io, seconds);
  // One message a tick of 2222 ms; fewer would mean the waiter is not really polling.
  if (fetched < seconds * 1000 / 2222 - 2) {
    throw std::runtime_error("idle cost: the waiter fetched only " + std::to_string(fetched) +
                             " messages");
  }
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
  const double empty = cpu_while_running(host.io, seconds);

  parlix connector(host.site, host.factory), waiter(host.site, host.factory);
  bool established = false, made = false;
  connector.InitProperties();
  waiter.InitProperties();
  connector.events().on_qconnecttostatus([&](const String& s) {
    established =
        established || s == u"a connection established with the person you are trying to call";
  });
  waiter.events().on_qlistenstatus([&](const String& s) {
    made = made || s == u"a connection was made with someone attempting to call you";
  });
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
    throw std::runtime_error("idle pair: the two controls did not meet");
  }
  // The reader's session after the finding ends by itself; that is part of the cost.
  const double busy = cpu_while_running(host.io, seconds);
  connector.connectorclose();
  waiter.waiterclose();
  return idle_figure("idle cost: a connected pair saying nothing, CPU per 60 s", busy, empty,
                     seconds);
}

}  // namespace plx::bench
