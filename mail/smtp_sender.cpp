#include "mail/smtp_sender.h"

#include <random>
#include <utility>

#include "mail/mail_date.h"
#include "mail/server_name.h"
#include "platform/text.h"

namespace plx {
namespace {

// A refusal of an address before anything is sent.
std::optional<std::string> address_problem(const std::string& address, const char* which) {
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

SmtpSender::SmtpSender(asio::io_context& io, std::shared_ptr<const MailEnvironmentSlot> environment,
                       EnvoltEvents events)
    : io_(io),
      environment_(std::move(environment)),
      events_(std::move(events)),
      pump_(io, [this] { pump(); }) {}

SmtpSender::~SmtpSender() = default;

void SmtpSender::sendmail() {
  queue_.push_back({from_, to_, server_, text_});
  pump_.post();
}

void SmtpSender::pump() {
  while (!session_ && !queue_.empty()) {
    const Job job = std::move(queue_.front());
    queue_.pop_front();
    std::string refusal;
    if (start(job, refusal)) return;
    if (!finish(refusal)) return;
  }
}

bool SmtpSender::start(const Job& job, std::string& refusal) {
  auto server = parse_server_name(to_utf8(job.server), MailProtocol::Smtp);
  if (auto* text = std::get_if<std::string>(&server)) {
    refusal = *text;
    return false;
  }
  Session session;
  session.server = std::get<ServerName>(server);
  session.message.from = to_utf8(job.from);
  session.message.to = to_utf8(job.to);
  for (const auto& [address, which] : {std::pair{&session.message.from, "the sender address"},
                                       std::pair{&session.message.to, "the recipient address"}}) {
    if (auto problem = address_problem(*address, which)) {
      refusal = *problem;
      return false;
    }
  }
  session.message.text = to_utf8(job.text);
  session.message.date = rfc5322_date(std::chrono::system_clock::now());
  session.message.message_id = message_id(session.message.from);
  session.environment = *environment_;
  const MailSettings& settings = session.environment->settings;
  session.login = {settings.smtp_username, settings.smtp_password};
  session_ = std::move(session);
  session_->connection = std::make_unique<MailConnection>(
      io_, session_->environment->tls, session_->server, settings.connect_timeout,
      MailConnection::Handlers{
          .connected = [this](bool loopback,
                              const std::string& local) { on_connected(loopback, local); },
          .received =
              [this](std::string_view bytes) {
                session_->dialogue->received(bytes);
                advance();
              },
          .tls_started =
              [this] {
                session_->dialogue->tls_started();
                advance();
              },
          .failed =
              [this](const std::string& text) { finish(session_->server.host + ": " + text); },
      });
  return true;
}

void SmtpSender::on_connected(bool loopback, const std::string& local_address) {
  const MailSettings& settings = session_->environment->settings;
  SmtpDialogue::Setup setup;
  setup.client_name = address_literal(local_address);
  setup.tls = session_->server.implicit_tls;
  setup.loopback = loopback;
  if (!session_->login.username.empty()) setup.login = session_->login;
  setup.message = session_->message;
  setup.reply_timeout = settings.reply_timeout;
  setup.end_of_data_timeout = settings.end_of_data_timeout;
  session_->dialogue.emplace(std::move(setup));
  advance();
}

void SmtpSender::advance() {
  SmtpDialogue& dialogue = *session_->dialogue;
  MailConnection& connection = *session_->connection;
  connection.write(dialogue.take_output());
  switch (dialogue.outcome()) {
    case SmtpDialogue::Outcome::Sent:
      finish(to_utf8(kEmailSent));
      return;
    case SmtpDialogue::Outcome::Failed:
      finish(session_->server.host + ": " + dialogue.failure());
      return;
    case SmtpDialogue::Outcome::Running:
      if (dialogue.tls_wanted()) {
        connection.start_tls(session_->environment->settings.connect_timeout);
      } else {
        connection.expect(dialogue.timeout(), dialogue.waiting_for());
      }
      return;
  }
}

bool SmtpSender::finish(const std::string& status) {
  if (session_) {
    // A QUIT (or nothing) is still to be written; the connection closes on its own.
    session_->connection->close();
    session_.reset();
  }
  pump_.post();
  const std::weak_ptr<int> alive = pump_.alive_token();
  if (events_.statuschange) {
    auto handler = events_.statuschange;
    handler(from_utf8(status));
  }
  return !alive.expired();
}

}  // namespace plx
