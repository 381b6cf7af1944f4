// parlix-chat as a program: help, bad input, missing settings, the saved form, exit codes.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/tests/process.h"

namespace plx {
namespace {

// A CA file that can be read: the system's own bundle.
constexpr char kCaFile[] = "/etc/ssl/certs/ca-certificates.crt";

// Every run() replaces the process, so output() speaks of the latest run alone and needs a run()
// before it. The directory lasts for the whole test, which is how one run finds what an earlier
// one saved.
struct ChatProgramTest : ::testing::Test {
  ChatProgramTest() {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/parlix-chat-XXXXXX";
    dir = mkdtemp(pattern);
  }
  ~ChatProgramTest() override { std::filesystem::remove_all(dir); }

  // Runs parlix-chat with `args` and `input`, its configuration under the test's directory.
  int run(std::vector<std::string> args, const std::string& input = "",
          std::vector<std::string> env = {}) {
    // The program's path becomes args[0], which Process hands to execv; no PATH search takes
    // place.
    args.insert(args.begin(), PARLIX_CHAT);
    // These two come after the caller's entries, so they win over an entry of the same name in
    // `env` and the user's real settings stay out of the test.
    env.push_back("XDG_CONFIG_HOME=" + dir);
    env.push_back("XDG_STATE_HOME=" + dir + "/state");
    process = std::make_unique<test::Process>(args, env);
    process->write(input);
    // The end of the input follows at once, so a program that reads on is not left waiting for
    // more.
    process->close_input();
    const std::optional<int> code = process->wait_exit();
    // -2 means the program still ran when the wait was over. It differs from every exit status (0
    // to 255) and from the -1 that Process gives for a death by signal.
    return code.value_or(-2);
  }
  std::string output() { return process->output(); }
  // A missing file reads as an empty string, so a check that some text is absent proves something
  // only next to one that finds text in the same file.
  std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir;
  std::unique_ptr<test::Process> process;
};

TEST_F(ChatProgramTest, HelpNamesThePasswordSourcesAndExitCodes) {
  for (const char* asked : {"--help", "-h"}) {
    EXPECT_EQ(run({asked}), 0);
    for (const char* text : {"--password-file FILE", "PARLIX_PASSWORD", "PARLIX_SMTP_PASSWORD",
                             "never come from the command line", "NO_COLOR", "Exit codes"}) {
      EXPECT_NE(output().find(text), std::string::npos) << text;
    }
  }
  EXPECT_EQ(run({"wait", "--help"}), 0);
  EXPECT_NE(output().find("--accept-from ADDRESS"), std::string::npos) << output();
  EXPECT_EQ(run({"--version"}), 0);
  // Standard error is part of the output too, so this also shows that no warning comes before the
  // version.
  EXPECT_THAT(output(), ::testing::StartsWith("parlix-chat "));
}

TEST_F(ChatProgramTest, BadInputIsOneLineAndExitCode2) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    // A part of the output, not the whole of it: some cases leave out the "parlix-chat: " in
    // front.
    const char* says;
  };
  // The "wait" cases build on each other: with nothing given the server is missed first, with
  // --pop the user name, with --user the password. Input is a pipe here, so the program cannot ask
  // for the password and has to fail. In the last case the open quote of "helper 'x" is the eighth
  // character, counted from 1: six letters, a space, then the quote.
  const Case kCases[] = {
      {{}, {}, "parlix-chat: say what to do"},
      {{"wait", "--password", "secret"}, {}, "parlix-chat: unknown option --password"},
      {{"wait", "--since", "-5"},
       {},
       "parlix-chat: --since needs a number of minutes from 0 to 10080"},
      {{"wait"}, {}, "parlix-chat: no POP server: use --pop (and --save to keep it)"},
      {{"wait", "--pop", "p"},
       {},
       "parlix-chat: no POP user name: use --user (and --save to keep it)"},
      {{"wait", "--pop", "p", "--user", "bob"},
       {},
       "parlix-chat: no POP3 password for bob: use --password-file FILE, set PARLIX_PASSWORD, "
       "use --password-command CMD, or run on a terminal"},
      {{"call", "bob@example.org", "--smtp", "s"}, {}, "no address of your own: use --from"},
      {{"call", "bob@example.org", "--from", "a@b", "--smtp", "s", "--smtp-user", "ann"},
       {},
       "no SMTP password for ann: use --smtp-password-file FILE, set PARLIX_SMTP_PASSWORD"},
      {{"call", "x\ny@z"}, {}, "the address must not hold a line break"},
      {{"wait", "--local-ip", "example.org"},
       {},
       "--local-ip needs a numeric IPv4 or IPv6 address"},
      {{"wait", "--pop", "p", "--user", "bob", "--login", "oauth2"},
       {},
       "no token command for the OAuth 2.0 login: use --token-command or --login password"},
      {{"wait", "--token-command", "helper 'x"}, {}, "--token-command: the quote at column 8"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.says);
    EXPECT_EQ(run(c.args, "", c.env), 2);
    EXPECT_NE(output().find(c.says), std::string::npos) << output();
  }
}

TEST_F(ChatProgramTest, AFormThatCannotBeUsedIsExitCode1) {
  EXPECT_EQ(run({"wait", "--form", dir + "/none.toml"}), 1);
  EXPECT_NE(output().find("there is no form"), std::string::npos) << output();
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // program starts. BackStyle stands on the fourth line, after [[control]], name and kind, hence
  // the "bad.toml:4" expected below.
  std::ofstream(dir + "/bad.toml") << "[[control]]\nname = \"a\"\nkind = \"parlix\"\nBackStyle = "
                                      "\"wide\"\n";
  EXPECT_EQ(run({"wait", "--form", dir + "/bad.toml"}), 1);
  EXPECT_NE(output().find("bad.toml:4"), std::string::npos) << output();
  EXPECT_EQ(run({"wait", "--pop", "p", "--user", "u", "--password-file", dir + "/nofile"}), 1);
  EXPECT_NE(output().find("cannot read the password file"), std::string::npos) << output();
  // The password is given so that the run gets past that check and fails on the CA file. The
  // options are well formed in all these cases, hence 1 and not the 2 of bad input.
  EXPECT_EQ(run({"wait", "--pop", "p", "--user", "u", "--ca-file", dir + "/nofile"}, "",
                {"PARLIX_PASSWORD=x"}),
            1);
  EXPECT_NE(output().find("the mail CA file cannot be read"), std::string::npos) << output();
}

TEST_F(ChatProgramTest, SaveKeepsTheSettingsButNeverThePassword) {
  // The mode is set to 0600 because a password file that others can read is refused, as a later
  // test shows.
  std::ofstream(dir + "/pw") << "s3cret-in-file\n";
  ::chmod((dir + "/pw").c_str(), 0600);
  // The test starts no mail server: "/quit" ends the wait with exit code 0 all the same, and the
  // settings are saved by then.
  EXPECT_EQ(run({"wait", "--pop", "pop3://127.0.0.1:1110", "--user", "bob", "--identity",
                 "Bob \xC3\x9F", "--local-ip", "127.0.0.1", "--ca-file", kCaFile, "--password-file",
                 dir + "/pw", "--save"},
                "/quit\n"),
            0)
      << output();
  const std::string account = read(dir + "/parlix/profiles/default.toml");
  EXPECT_NE(account.find("user = 'bob'"), std::string::npos) << account;
  EXPECT_NE(account.find(kCaFile), std::string::npos) << account;
  // The two finds above showed that the file was read, so the absence counts. The start of the
  // password is enough to catch it in whole or cut short at its end.
  EXPECT_EQ(account.find("s3cret"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir + "/parlix/chat.toml"));  // the form only with --form

  // The next run takes everything but the password from the saved settings.
  EXPECT_EQ(run({"wait"}, "/quit\n", {"PARLIX_PASSWORD=from-env"}), 0) << output();
  // Neither the name nor the server was on this command line, so both can only come from the
  // profile.
  EXPECT_NE(output().find("checking the mailbox of bob at pop3://127.0.0.1:1110"),
            std::string::npos)
      << output();
}

TEST_F(ChatProgramTest, TwoPeopleOnOneMachineKeepTheirSettingsApart) {
  ASSERT_EQ(
      run({"wait", "--profile", "bob", "--pop", "pop3://127.0.0.1:1110", "--user", "bob", "--save"},
          "/quit\n", {"PARLIX_PASSWORD=x"}),
      0)
      << output();
  ASSERT_EQ(
      run({"wait", "--profile", "ann", "--pop", "pop3://127.0.0.1:1110", "--user", "ann", "--save"},
          "/quit\n", {"PARLIX_PASSWORD=x"}),
      0)
      << output();
  // Bob's file is read after Ann's run has saved, which shows that her save left it alone.
  EXPECT_NE(read(dir + "/parlix/profiles/bob.toml").find("user = 'bob'"), std::string::npos);
  EXPECT_NE(read(dir + "/parlix/profiles/ann.toml").find("user = 'ann'"), std::string::npos);
  EXPECT_EQ(run({"wait", "--profile", "bob"}, "/quit\n", {"PARLIX_PASSWORD=x"}), 0);
  EXPECT_NE(output().find("checking the mailbox of bob at"), std::string::npos) << output();
  // The name becomes part of the path profiles/NAME.toml, where "../ann" would lead out of the
  // directory. It is refused as bad input, with 2.
  EXPECT_EQ(run({"wait", "--profile", "../ann"}), 2);
  EXPECT_NE(output().find("--profile needs a name of 1 to 64 of"), std::string::npos) << output();
}

TEST_F(ChatProgramTest, WhatAnOlderVersionSavedIsReadAndSaveMovesItToTheProfile) {
  std::filesystem::create_directories(dir + "/parlix");
  // The old settings lie in two files, the form with the user and server and a second one with the
  // local address. Both must be there before the first run.
  std::ofstream(dir + "/parlix/chat.toml")
      << "[[control]]\nname = \"chat\"\nkind = \"parlix\"\nqusername = \"old\"\n"
         "QPOPMAILSERVER = \"pop3://127.0.0.1:1110\"\n";
  std::ofstream(dir + "/parlix/chat.host.toml") << "local_ip = '127.0.0.1'\n";
  EXPECT_EQ(run({"wait"}, "/quit\n", {"PARLIX_PASSWORD=x"}), 0) << output();
  EXPECT_NE(output().find("checking the mailbox of old at pop3://127.0.0.1:1110"),
            std::string::npos)
      << output();
  EXPECT_NE(output().find("as older versions kept them; --save keeps them in"), std::string::npos)
      << output();
  // The run before had no --save and only told of the old files. This one has to bring values from
  // both into one profile: the user from the form, local_ip from the other file.
  EXPECT_EQ(run({"wait", "--save"}, "/quit\n", {"PARLIX_PASSWORD=x"}), 0) << output();
  const std::string account = read(dir + "/parlix/profiles/default.toml");
  EXPECT_NE(account.find("user = 'old'"), std::string::npos) << account;
  EXPECT_NE(account.find("local_ip = '127.0.0.1'"), std::string::npos) << account;
}

TEST_F(ChatProgramTest, APasswordComesFromACommandAndSecretsOthersMayReadAreRefused) {
  const std::vector<std::string> wait = {"wait", "--pop", "pop3://127.0.0.1:1110", "--user", "u"};
  // Returns a changed copy, so `wait` stays the same for each case.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = wait;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  EXPECT_EQ(run(with({"--password-command", "printf pw"}), "/quit\n"), 0) << output();
  // `false` prints nothing and exits with 1; that status is named in the message, and the
  // program's own exit code is 1 as well.
  EXPECT_EQ(run(with({"--password-command", "false"}), "/quit\n"), 1);
  EXPECT_NE(output().find("parlix-chat: the password command failed with exit status 1"),
            std::string::npos)
      << output();

  // A new file's mode depends on the umask, so chmod sets the exact bits: 0644 lets others read
  // the password.
  std::ofstream(dir + "/pw") << "secret\n";
  ::chmod((dir + "/pw").c_str(), 0644);
  EXPECT_EQ(run(with({"--password-file", dir + "/pw"})), 1);
  EXPECT_NE(output().find("can be read or changed by others: make it yours alone with chmod 600 " +
                          dir + "/pw"),
            std::string::npos)
      << output();

  // An ofstream creates no directories and would fail without a word, leaving no profile to
  // refuse.
  std::filesystem::create_directories(dir + "/parlix/profiles");
  const std::string account = dir + "/parlix/profiles/open.toml";
  // With 0664 the group may write, and whoever can change this file chooses the command that is
  // run.
  std::ofstream(account) << "password_command = 'printf pw'\n";
  ::chmod(account.c_str(), 0664);
  EXPECT_EQ(run(with({"--profile", "open"})), 1);
  EXPECT_NE(output().find(account + ": it names a command and can be read or changed by others"),
            std::string::npos)
      << output();
}

TEST_F(ChatProgramTest, ALoginWithATokenAsksForNoPasswordAndItsCommandIsSaved) {
  EXPECT_EQ(run({"wait", "--pop", "pop3://127.0.0.1:1110", "--user", "bob", "--login", "oauth2",
                 "--token-command", "oauth2-helper --account 'bob b'", "--save"},
                "/quit\n"),
            0)
      << output();
  const std::string host = read(dir + "/parlix/profiles/default.toml");
  EXPECT_NE(host.find("login = 'oauth2'"), std::string::npos) << host;
  // The command holds single quotes itself, so it is saved between double quotes, unlike the plain
  // 'oauth2' above.
  EXPECT_NE(host.find("token_command = \"oauth2-helper --account 'bob b'\""), std::string::npos)
      << host;
  // No password was given in any form, so the exit code 0 and this absence together show that none
  // was asked for.
  EXPECT_EQ(output().find("password"), std::string::npos) << output();
}

TEST_F(ChatProgramTest, NoColoursWhenTheOutputIsNoTerminal) {
  // TERM names a terminal that knows colours, so their absence can only come from the output being
  // a pipe. The first line is typed before there is a connection and must be reported, not dropped
  // in silence.
  EXPECT_EQ(run({"wait", "--pop", "p", "--user", "u"}, "too early\n/quit\n",
                {"PARLIX_PASSWORD=x", "TERM=xterm"}),
            0);
  EXPECT_EQ(output().find('\x1b'), std::string::npos) << output();
  EXPECT_NE(output().find("not connected yet: the line was not sent"), std::string::npos);
}

}  // namespace
}  // namespace plx
