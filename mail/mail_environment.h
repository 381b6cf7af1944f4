// What the mail components of one factory share: the host's settings and the TLS context
// made from them.
#pragma once

#include <memory>

#include <asio/ssl/context.hpp>

#include "mail/mail_settings.h"

namespace plx {

struct MailEnvironment {
  MailSettings settings;
  // Verifies servers against the system's store and settings.ca_file.
  std::shared_ptr<asio::ssl::context> tls;
};

// Throws Error 380 when a setting cannot be used: a line break or NUL in the SMTP login, a CA
// file that cannot be read, a time-out or limit of zero, a token command without a program or
// with a NUL, an SMTP login under MailLogin::oauth2 without its token command.
std::shared_ptr<const MailEnvironment> make_mail_environment(const MailSettings& settings);

// Where components find the environment in force; the factory replaces what it points to, and
// each session takes what is there when it starts.
using MailEnvironmentSlot = std::shared_ptr<const MailEnvironment>;

}  // namespace plx
