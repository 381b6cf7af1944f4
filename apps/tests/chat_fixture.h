// What the tests of two parlix-chat processes through the parlix-maildrop program share: a
// directory of their own, the drop's users and command line, and one whole conversation.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/tests/process.h"

namespace plx::test {

struct ChatFixture : ::testing::Test {
  ChatFixture();
  ~ChatFixture() override;

  void add_user(const std::string& name, const std::string& password);
  // The drop's command line, listening on `address`: SMTP on 2525, POP3 on 1110.
  std::vector<std::string> drop_command(const std::string& address);
  std::string certificate() const { return dir + "/drop/tls/cert.pem"; }
  // The environment of `who`'s parlix-chat: a form and a state of its own, no colours.
  std::vector<std::string> environment(const std::string& who);

  // The line of `p` that shows `text` received, exactly: "HH:MM:SS < text".
  static bool shows_received(Process& p, const std::string& text);

  // Both sides connect on a link of the kind expected, say their line, Ann leaves and Bob sees
  // her go.
  void converse(Process& ann, Process& bob, bool secure = true);

  std::string dir;
};

}  // namespace plx::test
