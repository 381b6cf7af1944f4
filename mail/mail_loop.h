// The loop the mail components run on, as they see it: work deferred to it, alarms on it, and
// the transport of a session to a server. asio_mail_loop() is asio's; a host on another loop
// brings its own (qt/qt_mail_loop.h), and the same senders and readers run there.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <asio/io_context.hpp>

#include "mail/mail_environment.h"
#include "mail/mail_transport.h"
#include "mail/server_name.h"
#include "platform/alarm.h"

namespace plx {

class MailLoop {
 public:
  // What MailTransport does for one session, on this loop: its members, with the same rules.
  class Transport {
   public:
    virtual ~Transport() = default;
    virtual void write(std::string bytes) = 0;
    virtual void start_tls(std::chrono::milliseconds timeout) = 0;
    virtual void expect(std::chrono::milliseconds timeout, const std::string& what) = 0;
    virtual void expect_nothing() = 0;
    virtual void close() = 0;
  };

  virtual ~MailLoop() = default;

  // Runs `work` from the loop, soon; never from inside the call. Only on the loop's thread.
  virtual void post(std::function<void()> work) = 0;
  // As post(), from any thread: what a helper thread hands back to the loop.
  virtual void post_from_thread(std::function<void()> work) = 0;
  // The loop goes on running while what this returns lives (asio's does not run out of work
  // meanwhile), e.g. while a helper thread works for it.
  virtual std::shared_ptr<void> hold() = 0;
  virtual std::unique_ptr<Alarm> alarm() = 0;
  // Resolves and connects to `server` at once, as MailTransport's constructor does, with the
  // TLS settings and connect time-out of `environment`.
  virtual std::unique_ptr<Transport> connect(const MailEnvironment& environment,
                                             const ServerName& server,
                                             MailTransport::Handlers handlers) = 0;
};

std::shared_ptr<MailLoop> asio_mail_loop(asio::io_context& io);

}  // namespace plx
