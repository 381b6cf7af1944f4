/*
 * Sends queued messages one after another, each over a connection of its own. sendmail() just
 * copies the properties into the queue and posts the pump; pump() checks the next job and opens an
 * exchange, whose hooks call setup() for the dialogue's input and advance() or fail() as it goes
 * on. finish() drops the visit, posts the pump for the next job and raises the status. Handlers
 * may destroy the sender, so finish(), fail() and report() return whether it still exists, and
 * after false no member may be touched.
 */
#include "mail/smtp_sender.h"

#include <random>
#include <utility>

#include "mail/mail_date.h"
#include "mail/secret_memory.h"
#include "mail/server_name.h"
#include "platform/text.h"

namespace plx {
namespace {

// A refusal of an address before anything is sent.
std::optional<std::string> address_problem(const std::string& address, const char* which) {
  // Checked first, as a line break inside an address would end the SMTP command or header it is
  // put into.
  if (has_line_break_or_nul(address)) return std::string(which) + " holds a line break or NUL";
  if (!plausible_mailbox(address)) {
    return std::string(which) + " is not an e-mail address: \"" + printable(address, kStatusText) +
           "\"";
  }
  return std::nullopt;
}

std::string message_id(const std::string& from) {
  std::random_device random;
  char id[40];
  std::snprintf(id, sizeof id, "%08x%08x", random(), random());
  return "<" + std::string(id) + ".parlix@" + from.substr(from.rfind('@') + 1) + ">";
}

// The EHLO argument: this end's address as an address literal (RFC 5321, 4.1.3).
std::string address_literal(const std::string& address) {
  if (address.find(':') != std::string::npos) return "[IPv6:" + address + "]";
  return "[" + address + "]";
}

}  // namespace

SmtpSender::SmtpSender(std::shared_ptr<MailLoop> loop,
                       std::shared_ptr<const MailEnvironmentSlot> environment, EnvoltEvents events)
    : loop_(std::move(loop)),
      environment_(std::move(environment)),
      events_(std::move(events)),
      pump_(*loop_, [this] { pump(); }) {}

SmtpSender::~SmtpSender() {
  forget(text_);
  for (Job& job : queue_) forget(job.text);
  if (visit_) forget(visit_->message.text);
}

void SmtpSender::set_messagetext(const String& text) {
  // Wiped before the assignment, which may free the old buffer with the text still in it.
  forget(text_);
  text_ = text;
}

void SmtpSender::sendmail() {
  queue_.push_back({from_, to_, server_, text_, key_});
  pump_.post();
}

void SmtpSender::pump() {
  // Goes round again just for jobs refused before connecting; after a started one, the post in
  // finish() brings the pump back.
  while (!visit_ && !queue_.empty()) {
    Job job = std::move(queue_.front());
    queue_.pop_front();
    std::string refusal;
    const bool started = start(job, refusal);
    forget(job.text);
    if (started) return;
    if (!fail(refusal)) return;
  }
}

bool SmtpSender::start(const Job& job, std::string& refusal) {
  auto server = parse_server_name(to_utf8(job.server), MailProtocol::Smtp);
  if (auto* text = std::get_if<std::string>(&server)) {
    refusal = *text;
    return false;
  }
  Visit visit;
  visit.message.from = to_utf8(job.from);
  visit.message.to = to_utf8(job.to);
  for (const auto& [address, which] : {std::pair{&visit.message.from, "the sender address"},
                                       std::pair{&visit.message.to, "the recipient address"}}) {
    if (auto problem = address_problem(*address, which)) {
      refusal = *problem;
      return false;
    }
  }
  // Room for the longest UTF-8 there can be, so that the text is not moved while it grows; the
  // conversion's block on the stack is wiped after it.
  visit.message.text.reserve(3 * job.text.size());
  append_utf8(visit.message.text, job.text);
  scrub_stack();
  visit.key = job.key;
  visit.message.date = rfc5322_date(std::chrono::system_clock::now());
  visit.message.message_id = message_id(visit.message.from);
  // The hooks reach the message through visit_, which is filled further down, so setup() and
  // advance() must not run before that. Moving the visit moves just the pointer; the exchange
  // keeps its address.
  visit.exchange = std::make_unique<Exchange>(
      *loop_, *environment_, std::get<ServerName>(server),
      Exchange::Hooks{
          .setup = [this](const Exchange& exchange, bool loopback,
                          const std::string& local) { return setup(exchange, loopback, local); },
          .moved = [this] { advance(); },
          .failed = [this](const std::string& status) { fail(status); },
          .token_command = (*environment_)->settings.smtp_token_command,
      });
  visit_.emplace(std::move(visit));
  return true;
}

SmtpDialogue::Setup SmtpSender::setup(const Exchange& exchange, bool loopback,
                                      const std::string& local_address) {
  const MailSettings& settings = exchange.settings();
  SmtpDialogue::Setup setup;
  setup.client_name = address_literal(local_address);
  setup.tls = exchange.server().implicit_tls;
  setup.loopback = loopback;
  if (!settings.smtp_username.empty()) {
    const bool oauth = logs_in_with_token(settings.login, settings.smtp_token_command);
    setup.login = SmtpLogin{settings.smtp_username, oauth ? "" : settings.smtp_password, oauth};
  }
  setup.message = std::move(visit_->message);
  setup.key = visit_->key;
  setup.reply_timeout = settings.reply_timeout;
  setup.end_of_data_timeout = settings.end_of_data_timeout;
  setup.reply_limits = settings.reply_limits();
  return setup;
}

void SmtpSender::advance() {
  Exchange& exchange = *visit_->exchange;
  const SmtpDialogue& dialogue = *exchange.dialogue();
  if (dialogue.outcome() == SmtpDialogue::Outcome::Sent) {
    // Built before finish(), which destroys the exchange that both references lead to.
    const std::string in_clear =
        dialogue.key_went_in_clear()
            ? exchange.server().host +
                  ": the server offers no TLS (STARTTLS); the invitation's key went in the clear"
            : std::string();
    // Closing the exchange writes the QUIT.
    if (finish(to_utf8(kEmailSent)) && !in_clear.empty()) report(in_clear);
    return;
  }
  exchange.steer(true);
}

bool SmtpSender::finish(const std::string& status) {
  if (visit_) {
    // A QUIT (or nothing) is still to be written; the connection closes on its own.
    visit_->exchange->close();
    forget(visit_->message.text);
    visit_.reset();
  }
  // Posted before the report, after which this object may be gone. A surplus post does no harm:
  // pump() does nothing while a visit runs or the queue is empty.
  pump_.post();
  return report(status);
}

bool SmtpSender::fail(const std::string& status) {
  // Taken first, since the handler may destroy pump_, and the token expires with it.
  const std::weak_ptr<int> alive = pump_.alive_token();
  if (!finish(status)) return false;
  if (failed_) {
    auto hook = failed_;
    hook(status);
  }
  return !alive.expired();
}

bool SmtpSender::report(const std::string& status) {
  const std::weak_ptr<int> alive = pump_.alive_token();
  if (events_.statuschange) {
    // The call goes to a copy, since the handler may destroy the sender, and events_ with it,
    // while it runs.
    auto handler = events_.statuschange;
    handler(from_utf8(status));
  }
  return !alive.expired();
}

}  // namespace plx
