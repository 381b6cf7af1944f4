// Reading a new password: asked twice without echo on the terminal (hostio/secret.h) when
// standard input is one, else one line of standard input.
#pragma once

#include <string>

namespace plx::maildrop::app {

// Throws MailDropError when the input ends, the two entries differ or the password is empty.
std::string read_new_password(const std::string& user);

}  // namespace plx::maildrop::app
