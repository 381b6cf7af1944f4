// The mail components' loop on Qt's (mail/mail_loop.h): work posted to the thread's event
// queue, alarms on QTimers, and each session's transport on a QSslSocket, which looks the
// server up, connects, and speaks TLS from the start or after STARTTLS, verifying the server's
// certificate and name against the system's store and MailSettings::ca_file. The same
// SmtpSender, Pop3Reader and ImapReader run on it as on asio's.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include <QTimer>

#include "mail/mail_loop.h"

namespace plx::qt {

// Lives on one thread; what it posts and what its transports report comes from that thread's
// loop. A transport's status texts are those of MailTransport, with Qt's words for what the
// system or the TLS library said.
class QtMailLoop final : public MailLoop {
 public:
  QtMailLoop();
  // Posted work runs in the order posted, from one zero-time timer: unlike a posted event it
  // needs no wake-up of the loop, which is running anyway.
  void post(std::function<void()> work) override;
  void post_from_thread(std::function<void()> work) override;
  // Qt's loop runs until the host ends it.
  std::shared_ptr<void> hold() override { return nullptr; }
  std::unique_ptr<Alarm> alarm() override;
  std::unique_ptr<Transport> connect(const MailEnvironment& environment, const ServerName& server,
                                     MailTransport::Handlers handlers) override;

 private:
  void run_posted();

  QTimer posted_timer_;  // goes with the loop, and what it was to run with it
  std::deque<std::function<void()>> posted_;
  QObject receiver_;  // of what other threads post; it goes with the loop
};

}  // namespace plx::qt
