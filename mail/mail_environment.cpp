/*
 * Checks the host's mail settings and, when they pass, builds the environment that mail sessions
 * share: a copy of the settings and a TLS client context made from them. A failed check throws
 * through refuse(), so a caller gets a complete environment or none. The CA file is tried last,
 * because loading it needs the context.
 */
#include "mail/mail_environment.h"

#include <system_error>

#include "mail/mail_text.h"
#include "platform/error.h"

namespace plx {
namespace {

constexpr std::int32_t kInvalidPropertyValue = 380;

[[noreturn]] void refuse(const char16_t* text) {
  throw Error(kInvalidPropertyValue, text);
}

}  // namespace

std::shared_ptr<const MailEnvironment> make_mail_environment(const MailSettings& settings) {
  if (has_line_break_or_nul(settings.smtp_username) ||
      has_line_break_or_nul(settings.smtp_password)) {
    refuse(u"Invalid property value: the SMTP login holds a line break or NUL");
  }
  for (const auto* command : {&settings.token_command, &settings.smtp_token_command}) {
    // An empty command means none is set and passes; one with words but an empty first word names
    // nothing to run.
    if (!command->empty() && command->front().empty()) {
      refuse(u"Invalid property value: a token command names no program");
    }
    for (const std::string& word : *command) {
      if (word.find('\0') != std::string::npos) {
        refuse(u"Invalid property value: a token command holds a NUL");
      }
    }
  }
  // Without an SMTP username this check is skipped, so OAuth 2.0 can be chosen with no SMTP token
  // command.
  if (settings.login == MailLogin::oauth2 && !settings.smtp_username.empty() &&
      settings.smtp_token_command.empty()) {
    refuse(u"Invalid property value: the SMTP login is OAuth 2.0 and no SMTP token command is set");
  }
  using std::chrono::milliseconds;
  if (settings.token_timeout <= milliseconds(0)) {
    refuse(u"Invalid property value: mail time-outs and limits are more than zero");
  }
  if (settings.connect_timeout <= milliseconds(0) || settings.reply_timeout <= milliseconds(0) ||
      settings.end_of_data_timeout <= milliseconds(0) ||
      settings.pop3_quiet_spell <= milliseconds(0) || settings.max_message_bytes == 0 ||
      settings.max_reply_lines == 0 || settings.max_reply_bytes == 0) {
    refuse(u"Invalid property value: mail time-outs and limits are more than zero");
  }
  // Zero is allowed for these two, unlike the time-outs above.
  if (settings.login_interval < milliseconds(0) || settings.recent_window.count() < 0) {
    refuse(u"Invalid property value: the login interval and the mail window are not negative");
  }
  auto environment = std::make_shared<MailEnvironment>();
  environment->settings = settings;
  environment->tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  asio::ssl::context& tls = *environment->tls;
  std::error_code ec;
  // With these switched off, TLS 1.2 is the oldest version a session can agree on.
  tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                      asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                      asio::ssl::context::no_tlsv1_1,
                  ec);
  tls.set_default_verify_paths(ec);
  tls.set_verify_mode(asio::ssl::verify_peer, ec);
  if (!settings.ca_file.empty()) {
    // This adds to the verify paths set above and does not replace them. The call sets ec afresh,
    // so the test speaks of this file alone.
    tls.load_verify_file(settings.ca_file, ec);
    if (ec) refuse(u"Invalid property value: the mail CA file cannot be read");
  }
  return environment;
}

}  // namespace plx
