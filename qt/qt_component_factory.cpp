/*
 * Makes the control's timers, sockets, mail sender and mailbox reader around state they hold in
 * common. Setters that write through a shared pointer also change what existing components see,
 * while the watch is handed over at creation and so reaches later ones only.
 */
#include "qt/qt_component_factory.h"

#include <arpa/inet.h>

#include <utility>

#include "components/interval_timer.h"
#include "components/invitation_keys.h"
#include "mail/mailbox_reader.h"
#include "mail/smtp_sender.h"
#include "platform/error.h"
#include "platform/text.h"
#include "qt/qt_alarm.h"
#include "qt/qt_socket.h"

namespace plx::qt {

QtComponentFactory::QtComponentFactory()
    : timers_(std::make_shared<TimerQueue>(std::make_unique<QtAlarm>())),
      mail_(std::make_shared<MailEnvironmentSlot>(make_mail_environment(MailSettings{}))),
      pacer_(std::make_shared<LoginPacer>(MailSettings{}.login_interval)) {}

QtComponentFactory::~QtComponentFactory() = default;

std::shared_ptr<QtComponentFactory> QtComponentFactory::of_this_thread() {
  // Weak, so the thread itself keeps no factory alive: once the last holder lets go, the next call
  // makes a new one with default settings.
  thread_local std::weak_ptr<QtComponentFactory> current;
  std::shared_ptr<QtComponentFactory> factory = current.lock();
  if (!factory) {
    factory = std::make_shared<QtComponentFactory>();
    current = factory;
  }
  return factory;
}

void QtComponentFactory::set_advertised_address(const String& address) {
  in_addr parsed{};
  if (!address.empty() && inet_pton(AF_INET, to_utf8(address).c_str(), &parsed) != 1) {
    throw Error(winsock_error::kInvalidPropertyValue,
                u"Invalid property value: the advertised address is a dotted IPv4 address");
  }
  *advertised_address_ = address;
}

void QtComponentFactory::set_watch(ComponentWatch watch) {
  watch_ = std::move(watch);
  // Cleared first, so a watch without `reach` silences the former one. The new function captures a
  // copy of `reach`, not the factory, because senders share this context.
  reach_->told = nullptr;
  if (watch_.reach) {
    reach_->told = [w = watch_.reach](const std::string& component, const std::string& text) {
      w(from_utf8(component), from_utf8(text));
    };
  }
}

void QtComponentFactory::set_mail_settings(const MailSettings& settings) {
  *mail_ = make_mail_environment(settings);
  // Reached only if the environment could be made: a throw above leaves both the former settings
  // and the former interval.
  pacer_->set_interval(settings.login_interval);
}

std::unique_ptr<Timer> QtComponentFactory::CreateTimer(const TimerDesign& design,
                                                       Timer::Tick tick) {
  return std::make_unique<IntervalTimer>(timers_, design.interval, design.enabled, std::move(tick));
}

std::unique_ptr<Winsock> QtComponentFactory::CreateWinsock(const WinsockDesign& design,
                                                           WinsockEvents events) {
  // The shared pointer is captured and read at each call, which lets set_link_watch reach existing
  // sockets; the name is copied because `design` is only borrowed.
  QtSocket::Link link{link_, [watch = link_watch_, name = design.placement.name](bool secure) {
                        if (*watch) (*watch)(name, secure);
                      }};
  // The socket keeps a plain reference to network_, so this factory must outlive it.
  return std::make_unique<QtSocket>(network_,
                                    watched(std::move(events), watch_, design.placement.name),
                                    advertised_address_, std::move(link), send_limit_);
}

std::unique_ptr<Envolt> QtComponentFactory::CreateEnvolt(const MailComponentDesign&,
                                                         EnvoltEvents events) {
  // No io_context: the sender never asks a router for a mapping here.
  return inviting_sender(mail_loop_, mail_, std::move(events),
                         InvitationContext{nullptr, link_, reach_, advertised_address_});
}

std::unique_ptr<Pouchly> QtComponentFactory::CreatePouchly(const MailComponentDesign&,
                                                           PouchlyEvents events) {
  // The key line is noted, and taken out, before the control sees the message.
  return std::make_unique<MailboxReader>(
      mail_loop_, mail_, pacer_, noting_key_lines(watched(std::move(events), watch_), link_));
}

std::unique_ptr<Label> QtComponentFactory::CreateLabel(const LabelDesign&) {
  throw Error(error_number::kNotSupported, u"labels are made by the container");
}

}  // namespace plx::qt
