#include "chat/host_settings.h"

#include <sys/stat.h>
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
    char pattern[] = "/tmp/parlix-host-XXXXXX";
    dir = mkdtemp(pattern);
  }
  ~HostSettingsTest() override { std::filesystem::remove_all(dir); }
  // Writes `text` to `name` in the test's directory with `mode`, and returns its path.
  std::string file(const std::string& name, const std::string& text, mode_t mode = 0600) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::string description_of_reading(const std::string& path) {
    ChatSettings s;
    try {
      read_account_file(path, s);
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 321);
      return to_utf8(e.description());
    }
    return "read";
  }
  std::string dir;
};

TEST_F(HostSettingsTest, EachProfileHasAFileOfItsOwn) {
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(account_file("bob"), "/cfg/parlix/profiles/bob.toml");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/ann", 1);
  EXPECT_EQ(account_file("default"), "/home/ann/.config/parlix/profiles/default.toml");
  EXPECT_EQ(host_settings_file("/cfg/parlix/chat.toml"), "/cfg/parlix/chat.host.toml");
}

TEST_F(HostSettingsTest, TheAccountFileRoundTripsEverySettingButNoPassword) {
  const std::string path = dir + "/profiles/bob.toml";
  std::filesystem::create_directories(dir + "/profiles");
  ChatSettings s;
  s.pop = "pop3://127.0.0.1:1110";
  s.user = "bob";
  s.smtp = "smtp://127.0.0.1:2525";
  s.from = "bob@localhost";
  s.identity = "Bob \xC3\x9F";
  s.local_ip = "127.0.0.1";
  s.ca_file = "/drop/tls/cert \"quoted\".pem";
  s.smtp_user = "bob";
  s.login = "oauth2";
  s.token_command = "helper --account 'bob b' \"x\"";
  s.smtp_token_command = "helper smtp";
  s.password_command = "pass show mail/bob";
  s.smtp_password_command = "pass show smtp/bob";
  s.contacts = {"ann@localhost", "carol@example.org"};
  s.address = "not kept: whom to call is said each time";
  write_account_file(path, s);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ChatSettings back;
  back.address = "kept";
  read_account_file(path, back);
  EXPECT_EQ(back.pop, s.pop);
  EXPECT_EQ(back.user, s.user);
  EXPECT_EQ(back.smtp, s.smtp);
  EXPECT_EQ(back.from, s.from);
  EXPECT_EQ(back.identity, s.identity);
  EXPECT_EQ(back.local_ip, s.local_ip);
  EXPECT_EQ(back.ca_file, s.ca_file);
  EXPECT_EQ(back.smtp_user, s.smtp_user);
  EXPECT_EQ(back.login, s.login);
  EXPECT_EQ(back.token_command, s.token_command);
  EXPECT_EQ(back.smtp_token_command, s.smtp_token_command);
  EXPECT_EQ(back.password_command, s.password_command);
  EXPECT_EQ(back.smtp_password_command, s.smtp_password_command);
  EXPECT_EQ(back.contacts, s.contacts);
  EXPECT_EQ(back.address, "kept");

  ChatSettings untouched;
  untouched.pop = "p";
  read_account_file(dir + "/none.toml", untouched);
  EXPECT_EQ(untouched.pop, "p");
}

TEST_F(HostSettingsTest, TheOlderHostFileIsReadAsItWasWritten) {
  ChatSettings s;
  s.pop = "from the form";
  read_host_settings(file("chat.host.toml",
                          "local_ip = '127.0.0.1'\nlogin = 'oauth2'\n"
                          "token_command = \"helper --account 'bob b'\"\n"),
                     s);
  EXPECT_EQ(s.local_ip, "127.0.0.1");
  EXPECT_EQ(s.login, "oauth2");
  EXPECT_EQ(s.token_command, "helper --account 'bob b'");
  EXPECT_EQ(s.pop, "from the form");
  ChatSettings t;
  EXPECT_THROW(read_host_settings(file("old.host.toml", "pop = 'x'\n"), t), Error);
}

TEST_F(HostSettingsTest, ABadFileIsNamedInTheError) {
  struct Case {
    const char* name;
    const char* text;
    mode_t mode;
    const char* says;
  };
  const Case kCases[] = {
      {"not TOML", "local_ip = \n", 0600, "bad.toml:1"},
      {"unknown key", "colour = \"x\"\n", 0600, "unknown key \"colour\""},
      {"a password", "password = \"x\"\n", 0600,
       "\"password\": a password is never kept here; password_command names a command that "
       "prints it"},
      {"an SMTP password", "smtp_password = \"x\"\n", 0600, "\"smtp_password\": a password is"},
      {"not text", "local_ip = 12\n", 0600, "\"local_ip\" must be a text"},
      {"contacts not a list", "contacts = \"a@b\"\n", 0600,
       "\"contacts\" must be a list of addresses"},
      {"a contact not text", "contacts = [1]\n", 0600, "\"contacts\" must be a list"},
      {"a command others may read", "password_command = \"pass x\"\n", 0644,
       "it names a command and can be read or changed by others: make it yours alone with "
       "chmod 600 "},
      {"a command others may change", "token_command = \"helper\"\n", 0620,
       "can be read or changed by others"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = file("bad.toml", c.text, c.mode);
    const std::string says = description_of_reading(path);
    EXPECT_EQ(says.rfind(path, 0), 0u) << says;
    EXPECT_NE(says.find(c.says), std::string::npos) << says;
  }
  // Without a command, others may read it.
  EXPECT_EQ(description_of_reading(file("open.toml", "pop = 'p'\n", 0644)), "read");
}

}  // namespace
}  // namespace plx::chat
