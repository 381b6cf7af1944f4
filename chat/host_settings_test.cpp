/*
 * Checks the settings file through real files in a temporary directory that the fixture makes for
 * each test and removes afterwards. One test writes settings, reads them into a fresh object and
 * compares; the other feeds malformed files and looks for the fitting part of the error text.
 */
#include "chat/host_settings.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/text.h"

namespace plx::chat {
namespace {

struct HostSettingsTest : ::testing::Test {
  HostSettingsTest() {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/parlix-host-XXXXXX";
    dir = mkdtemp(pattern);
  }
  ~HostSettingsTest() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

TEST_F(HostSettingsTest, LivesBesideTheFormAndRoundTrips) {
  EXPECT_EQ(host_settings_file("/cfg/parlix/chat.toml"), "/cfg/parlix/chat.host.toml");
  const std::string file = dir + "/chat.host.toml";
  ChatSettings s;
  s.local_ip = "127.0.0.1";
  s.ca_file = "/drop/tls/cert \"quoted\".pem";
  // `pop` belongs to the form: it has no key in this file, so it must come back empty below.
  s.pop = "not kept here";
  s.login = "oauth2";
  s.token_command = "helper --account 'ann b' \"x\"";
  s.smtp_token_command = "helper smtp";
  s.contacts = {"ann@example.org", "Bob@Example.net"};
  write_host_settings(file, s);
  ChatSettings back;
  read_host_settings(file, back);
  EXPECT_EQ(back.local_ip, "127.0.0.1");
  EXPECT_EQ(back.ca_file, "/drop/tls/cert \"quoted\".pem");
  EXPECT_EQ(back.login, "oauth2");
  EXPECT_EQ(back.token_command, "helper --account 'ann b' \"x\"");
  EXPECT_EQ(back.smtp_token_command, "helper smtp");
  EXPECT_EQ(back.contacts, (std::vector<std::string>{"ann@example.org", "Bob@Example.net"}));
  // smtp_user was never set, so no key was written for it and the default stays.
  EXPECT_EQ(back.smtp_user, "");
  EXPECT_EQ(back.pop, "");

  ChatSettings untouched;
  untouched.local_ip = "10.0.0.1";
  read_host_settings(dir + "/none.toml", untouched);
  EXPECT_EQ(untouched.local_ip, "10.0.0.1");
}

TEST_F(HostSettingsTest, ABadFileIsNamedInTheError) {
  struct Case {
    const char* name;
    const char* text;
    const char* says;
  };
  const Case kCases[] = {
      {"not TOML", "local_ip = \n", "bad.toml:1"},
      {"unknown key", "password = \"x\"\n", "unknown key \"password\""},
      {"not text", "local_ip = 12\n", "\"local_ip\" must be a text"},
      {"contacts not a list", "contacts = \"ann@example.org\"\n",
       "\"contacts\" must be a list of addresses"},
      {"a contact not text", "contacts = [\"ann@example.org\", 3]\n",
       "\"contacts\" must be a list of addresses"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir + "/bad.toml";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // read.
    std::ofstream(file) << c.text;
    ChatSettings s;
    try {
      read_host_settings(file, s);
      // Reached only when nothing was thrown; without it a bad file that reads well would pass
      // unnoticed.
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 321);
      EXPECT_NE(to_utf8(e.description()).find(c.says), std::string::npos)
          << to_utf8(e.description());
    }
  }
}

}  // namespace
}  // namespace plx::chat
