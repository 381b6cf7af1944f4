/*
 * Puts the mail components on an asio::io_context: posted work, alarms and server sessions all run
 * on the one context that asio_mail_loop() is given. A session made by connect() is a
 * MailTransport behind the Transport interface, and its calls are passed straight on.
 */
#include "mail/mail_loop.h"

#include <utility>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include "net/asio_alarm.h"

namespace plx {
namespace {

class AsioTransport final : public MailLoop::Transport {
 public:
  // The transport takes the TLS settings and the connect time-out from the environment; the reply
  // time-outs come later, with each expect().
  AsioTransport(asio::io_context& io, const MailEnvironment& environment, const ServerName& server,
                MailTransport::Handlers handlers)
      : transport_(io, environment.tls, server, environment.settings.connect_timeout,
                   std::move(handlers)) {}

  void write(std::string bytes) override { transport_.write(std::move(bytes)); }
  void start_tls(std::chrono::milliseconds timeout) override { transport_.start_tls(timeout); }
  void expect(std::chrono::milliseconds timeout, const std::string& what) override {
    transport_.expect(timeout, what);
  }
  void expect_nothing() override { transport_.expect_nothing(); }
  void close() override { transport_.close(); }

 private:
  MailTransport transport_;
};

class AsioMailLoop final : public MailLoop {
 public:
  // Keeps a reference, so the io_context must outlive this loop and what it hands out.
  explicit AsioMailLoop(asio::io_context& io) : io_(io) {}

  void post(std::function<void()> work) override { asio::post(io_, std::move(work)); }
  // The same call as post(), since asio::post may be called from any thread.
  void post_from_thread(std::function<void()> work) override { asio::post(io_, std::move(work)); }
  std::shared_ptr<void> hold() override {
    // The guard counts as outstanding work, so run() does not return while it lives. The
    // shared_ptr<void> still destroys it as a guard, which releases the context.
    return std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(
        io_.get_executor());
  }
  std::unique_ptr<Alarm> alarm() override { return std::make_unique<AsioAlarm>(io_); }
  std::unique_ptr<Transport> connect(const MailEnvironment& environment, const ServerName& server,
                                     MailTransport::Handlers handlers) override {
    return std::make_unique<AsioTransport>(io_, environment, server, std::move(handlers));
  }

 private:
  asio::io_context& io_;
};

}  // namespace

std::shared_ptr<MailLoop> asio_mail_loop(asio::io_context& io) {
  return std::make_shared<AsioMailLoop>(io);
}

}  // namespace plx
