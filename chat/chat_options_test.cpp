/*
 * Fixes how the arguments of parlix-chat become settings: which options each command takes, their
 * defaults, the exact error texts and the hints for what is still lacking. Most tests pass an
 * argument list, without the program name, to parse_chat_options and look at the result. Some
 * carry the given settings on through merge, then to missing_setting or apply_mail_login, which
 * judge values the parser alone cannot. The tables of bad input compare whole messages, so
 * rewording one in the program means changing its row here. The tests share no fixture, and a new
 * option usually needs both an accepting and a refusing case.
 */
#include "chat/chat_options.h"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hostio/options.h"

namespace plx::chat {
namespace {

TEST(ChatOptions, ReadsTheRoleAndEverySetting) {
  // Both spellings of a value are mixed on purpose: `--smtp=VALUE` in one argument and `--pop
  // VALUE` in two.
  const ChatOptions o = parse_chat_options({"call",
                                            "bob@example.org",
                                            "--from",
                                            "ann@example.org",
                                            "--smtp=smtp://127.0.0.1:2525",
                                            "--pop",
                                            "pop3://127.0.0.1:1110",
                                            "--user",
                                            "ann",
                                            "--identity",
                                            "Ann \xC3\x85",
                                            "--local-ip",
                                            "127.0.0.1",
                                            "--ca-file",
                                            "/tmp/ca.pem",
                                            "--smtp-user",
                                            "ann",
                                            "--smtp-password-file",
                                            "/tmp/p",
                                            "--password-file",
                                            "/tmp/q",
                                            "--form",
                                            "f.toml",
                                            "--save"});
  // The optional compares equal to a plain Role only when it holds one, so this also proves that a
  // role was set.
  EXPECT_EQ(o.role, Role::Call);
  EXPECT_EQ(o.given.address, "bob@example.org");
  EXPECT_EQ(o.given.from, "ann@example.org");
  EXPECT_EQ(o.given.smtp, "smtp://127.0.0.1:2525");
  EXPECT_EQ(o.given.pop, "pop3://127.0.0.1:1110");
  EXPECT_EQ(o.given.user, "ann");
  // The two bytes after "Ann " are one UTF-8 character; they must come through unchanged, so the
  // check for control characters may not refuse bytes above 0x7F.
  EXPECT_EQ(o.given.identity, "Ann \xC3\x85");
  EXPECT_EQ(o.given.local_ip, "127.0.0.1");
  EXPECT_EQ(o.given.ca_file, "/tmp/ca.pem");
  EXPECT_EQ(o.given.smtp_user, "ann");
  // The password files sit in the options themselves and not in `given`, so merge never sees them.
  EXPECT_EQ(o.smtp_password_file, "/tmp/p");
  EXPECT_EQ(o.password_file, "/tmp/q");
  EXPECT_EQ(o.form_file, "f.toml");
  EXPECT_TRUE(o.save);
  // A bare wait parses although no server or user is named: lacking settings are reported by
  // missing_setting, since the form may still supply them.
  EXPECT_EQ(parse_chat_options({"wait"}).role, Role::Wait);
  // Options before the command count as well, and the last of two counts.
  const ChatOptions before = parse_chat_options({"--user", "a", "--user=b", "wait"});
  // The "a" after `--user` has to be consumed as its value; otherwise it would be taken for the
  // command, and "wait" for a surplus argument.
  EXPECT_EQ(before.role, Role::Wait);
  EXPECT_EQ(before.given.user, "b");
}

// Asking for help or the version must succeed where the same line without it would be refused, for
// example with no command at all.
TEST(ChatOptions, HelpAndVersionAreShownForEitherSpelling) {
  for (const char* asked : {"--help", "-h"}) {
    SCOPED_TRACE(asked);
    const ChatOptions o = parse_chat_options({asked});
    EXPECT_THAT(o.shown, ::testing::StartsWith("Usage: parlix-chat call ADDRESS [OPTIONS]"));
    EXPECT_EQ(o.role, std::nullopt);
    // A sample from different parts of the help, so that a dropped section is noticed while the
    // layout stays free to change.
    for (const char* text :
         {"--pop SERVER", "the POP3 or IMAP server of your mailbox", "--password-file FILE",
          "PARLIX_SMTP_PASSWORD", "Exit codes", "--retry-for MINUTES", "-h,--help"}) {
      EXPECT_THAT(o.shown, ::testing::HasSubstr(text));
    }
  }
  // After a command the help is that command's own, with the options only it accepts.
  const ChatOptions wait_help = parse_chat_options({"wait", "--help"});
  EXPECT_THAT(wait_help.shown, ::testing::StartsWith("Usage: parlix-chat wait [OPTIONS]"));
  for (const char* text : {"--since MINUTES", "--accept-from ADDRESS", "--yes"}) {
    EXPECT_THAT(wait_help.shown, ::testing::HasSubstr(text));
  }
  // No address follows call here, yet the help is shown instead of the complaint about a missing
  // one.
  EXPECT_THAT(parse_chat_options({"call", "-h"}).shown,
              ::testing::HasSubstr("--give-up-after MINUTES"));
  // Only the program's name is compared, so a new version number does not break the test.
  EXPECT_THAT(parse_chat_options({"--version"}).shown, ::testing::StartsWith("parlix-chat "));
}

TEST(ChatOptions, WhenToActAndWhomToLetIn) {
  const ChatOptions defaults = parse_chat_options({"wait"});
  EXPECT_EQ(defaults.since_minutes, 0);
  EXPECT_TRUE(defaults.accept_from.empty());
  EXPECT_FALSE(defaults.yes);
  EXPECT_EQ(defaults.retry_minutes, 10);
  EXPECT_EQ(defaults.give_up_minutes, 0);

  const ChatOptions wait =
      parse_chat_options({"wait", "--since", "30", "--accept-from", "ann@example.org",
                          "--accept-from=bob@example.net", "--yes", "--retry-for", "0"});
  EXPECT_EQ(wait.since_minutes, 30);
  // A repeated `--accept-from` adds to the list in the order given, unlike `--user`, where the
  // last one replaces the earlier.
  EXPECT_EQ(wait.accept_from, (std::vector<std::string>{"ann@example.org", "bob@example.net"}));
  EXPECT_TRUE(wait.yes);
  // Zero is a valid value of its own and must not be mistaken for "not given", which would yield
  // the default of 10.
  EXPECT_EQ(wait.retry_minutes, 0);
  EXPECT_EQ(parse_chat_options({"call", "a@b", "--give-up-after", "15"}).give_up_minutes, 15);
}

TEST(ChatOptions, AProfileAndThePasswordCommands) {
  const ChatOptions o =
      parse_chat_options({"wait", "--profile", "bob-2.x", "--password-command", "pass show bob",
                          "--smtp-password-command=pass show smtp"});
  // The name has a hyphen, a digit and a dot inside; a dot is refused only at the start, as the
  // table of bad input shows.
  EXPECT_EQ(o.profile, "bob-2.x");
  // The saved side is empty, so whatever comes out was carried over by merge from the command
  // line. A setting that merge forgets would be lost here without an error.
  const ChatSettings s = merge({}, o.given);
  EXPECT_EQ(s.password_command, "pass show bob");
  EXPECT_EQ(s.smtp_password_command, "pass show smtp");
}

TEST(ChatOptions, HowCallsAreTakenAndHowLongFailuresAreTriedAgain) {
  const ChatOptions w =
      parse_chat_options({"wait", "--since", "30", "--accept-from", "ann@example.org",
                          "--accept-from=bob@example.org", "--yes", "--retry-for", "0"});
  EXPECT_EQ(w.since_minutes, 30);
  EXPECT_EQ(w.accept_from, (std::vector<std::string>{"ann@example.org", "bob@example.org"}));
  EXPECT_TRUE(w.yes);
  EXPECT_EQ(w.retry_minutes, 0);
  const ChatOptions c = parse_chat_options({"call", "a@b", "--give-up-after", "5"});
  EXPECT_EQ(c.give_up_minutes, 5);
  // The retry time applies to call as well as wait, with the same default.
  EXPECT_EQ(c.retry_minutes, 10);
  EXPECT_EQ(parse_chat_options({"wait"}).give_up_minutes, 0);
}

TEST(ChatOptions, TheRouterIsAskedUnlessSaidOtherwiseAndTheLocalIpMayBeIpv6) {
  EXPECT_TRUE(parse_chat_options({"call", "a@b"}).map_port);
  EXPECT_FALSE(parse_chat_options({"call", "a@b", "--map-port", "off"}).map_port);
  EXPECT_TRUE(parse_chat_options({"call", "a@b", "--map-port=on"}).map_port);
  // The address is kept as the text that was typed, colons included.
  EXPECT_EQ(parse_chat_options({"call", "a@b", "--local-ip", "2001:db8::7"}).given.local_ip,
            "2001:db8::7");
}

TEST(ChatOptions, TheLinkIsOfferedUnlessSaidOtherwise) {
  EXPECT_EQ(parse_chat_options({"wait"}).link, LinkSecurity::offer);
  EXPECT_EQ(parse_chat_options({"wait", "--link", "off"}).link, LinkSecurity::off);
  EXPECT_EQ(parse_chat_options({"wait", "--link=require"}).link, LinkSecurity::require);
  EXPECT_EQ(parse_chat_options({"wait", "--link", "offer"}).link, LinkSecurity::offer);
  EXPECT_THAT(parse_chat_options({"-h"}).shown,
              ::testing::HasSubstr("how the conversation is secured: offer (the default"));
}

// Each row is one argument list and the complete message it must raise.
TEST(ChatOptions, BadInputIsOneClearLine) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The rows also fix finer rules. A line break is reported before the address form is judged, and
  // without echoing the value, so the message stays one line; mail protocols end a command at a
  // line break. "-1" is read as the value of `--since`, not as an option. The upper limit of 10080
  // minutes is 7 * 24 * 60, one week; 20000 fits an int but exceeds it, and 99999999999 fits no
  // 32-bit int, yet both get the same range message. In "pass 'show" the quote is the sixth
  // character, so columns count from 1.
  const Case kCases[] = {
      {{}, "say what to do: parlix-chat call ADDRESS, or parlix-chat wait"},
      {{"dial", "x@y"}, "unknown command dial: use call ADDRESS or wait"},
      {{"wait", "x@y"}, "wait takes no argument, not x@y"},
      {{"call", "a@b", "c@d"}, "call takes one address, not c@d"},
      {{"call", "bob"}, "call needs an e-mail address such as bob@example.org, not \"bob\""},
      {{"call", "bob@"}, "call needs an e-mail address such as bob@example.org, not \"bob@\""},
      {{"call", "<b@c>"}, "call needs an e-mail address such as bob@example.org, not \"<b@c>\""},
      {{"call", "a@b\r\nRCPT TO:<x@y>"}, "the address must not hold a line break"},
      {{"wait", "--user", "ann\nPASS x"},
       "--user must not hold a line break or other control character"},
      {{"wait", "--from", "a b@c"},
       "--from needs an e-mail address such as bob@example.org, not \"a b@c\""},
      {{"wait", "--local-ip", "localhost"},
       "--local-ip needs a numeric IPv4 or IPv6 address such as 192.0.2.7 or 2001:db8::7, not "
       "\"localhost\""},
      {{"wait", "--local-ip", "fe80::1%eth0"},
       "--local-ip needs a numeric IPv4 or IPv6 address such as 192.0.2.7 or 2001:db8::7, not "
       "\"fe80::1%eth0\""},
      {{"call", "a@b", "--map-port", "yes"}, "--map-port needs on or off, not \"yes\""},
      {{"wait", "--password", "x"}, "unknown option --password"},
      {{"wait", "--smtp-password-file", "p"}, "--smtp-password-file needs --smtp-user"},
      {{"wait", "--pop"}, "option --pop needs a value"},
      {{"wait", "--save=yes"}, "option --save takes no value"},
      {{"wait", "-x"}, "unknown option -x"},
      {{"wait", "--colour=red"}, "unknown option --colour"},
      {{"call", "a@b", "--since", "5"}, "unknown option --since"},
      {{"wait", "--give-up-after", "5"}, "unknown option --give-up-after"},
      {{"wait", "--since", "-1"}, "--since needs a number of minutes from 0 to 10080, not \"-1\""},
      {{"wait", "--since", "1.5"},
       "--since needs a number of minutes from 0 to 10080, not \"1.5\""},
      {{"wait", "--retry-for", "ten"},
       "--retry-for needs a number of minutes from 0 to 10080, not \"ten\""},
      {{"call", "a@b", "--give-up-after", "99999999999"},
       "--give-up-after needs a number of minutes from 0 to 10080, not \"99999999999\""},
      {{"wait", "--accept-from", "ann"},
       "--accept-from needs an e-mail address such as bob@example.org, not \"ann\""},
      {{"wait", "--profile", "../bob"},
       "--profile needs a name of 1 to 64 of A-Z a-z 0-9 . _ - (not starting with a dot), not "
       "\"../bob\""},
      {{"wait", "--profile", ".hidden"},
       "--profile needs a name of 1 to 64 of A-Z a-z 0-9 . _ - (not starting with a dot), not "
       "\".hidden\""},
      {{"wait", "--password-command", "pass 'show"},
       "--password-command: the quote at column 6 is not closed"},
      {{"wait", "--accept-from", "a@b\nc"},
       "--accept-from must not hold a line break or other control character"},
      {{"wait", "--link", "on"}, "--link needs off, offer or require, not \"on\""},
      {{"wait", "--link", "Require"}, "--link needs off, offer or require, not \"Require\""},
      {{"call", "a@b", "--give-up-after", "20000"},
       "--give-up-after needs a number of minutes from 0 to 10080, not \"20000\""},
      {{"call", "a@b", "--yes"}, "unknown option --yes"},
  };
  for (const Case& c : kCases) {
    // All rows fail at the same source line; the trace tells which one it was.
    SCOPED_TRACE(c.message);
    try {
      parse_chat_options(c.args);
      // Reached only when the parser returned normally. The failure is not fatal, so the remaining
      // rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const hostio::UsageError& e) {
      // Compares the characters; EXPECT_EQ on two C strings would compare the pointers.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ChatOptions, GivenSettingsGoOverSavedOnesAndMissingOnesGetAHint) {
  ChatSettings saved;
  saved.pop = "pop3://saved";
  saved.user = "saved";
  ChatSettings given;
  given.user = "given";
  const ChatSettings s = merge(saved, given);
  // `given.pop` was never set, and an unset setting must leave the saved one in place.
  EXPECT_EQ(s.pop, "pop3://saved");
  EXPECT_EQ(s.user, "given");
  // Wait is complete with a POP server and user; the sender, SMTP server and address are unset
  // here and not asked for.
  EXPECT_EQ(missing_setting(Role::Wait, s), std::nullopt);

  struct Case {
    Role role;
    ChatSettings settings;
    const char* hint;
  };
  // Leaves the user unset, which the second row relies on to get its hint.
  const auto with = [](std::string pop, std::string from, std::string address) {
    ChatSettings s;
    s.pop = std::move(pop);
    s.from = std::move(from);
    s.address = std::move(address);
    return s;
  };
  // Only the first lack is reported, so the rows fix the order: server then user for wait;
  // address, own address, then SMTP server for call. Each call row fills what the previous hint
  // asked for.
  const Case kCases[] = {
      {Role::Wait, {}, "no POP server: use --pop (and --save to keep it)"},
      {Role::Wait, with("p", "", ""), "no POP user name: use --user (and --save to keep it)"},
      {Role::Call, {}, "no address to call: use call ADDRESS"},
      {Role::Call, with("", "", "b@c"),
       "no address of your own: use --from (and --save to keep it)"},
      {Role::Call, with("", "a@c", "b@c"), "no SMTP server: use --smtp (and --save to keep it)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.hint);
    EXPECT_EQ(missing_setting(c.role, c.settings), c.hint);
  }
}

TEST(ChatOptions, TheDefaultFormLivesInTheUsersConfigurationDirectory) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv runs, because that may invalidate the pointer from getenv. A null pointer
  // must not reach std::string, hence the test.
  const std::string saved_xdg = xdg ? xdg : "";
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(default_form_file(), "/cfg/parlix/chat.toml");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the convention says
  // Sets a known home directory, so that the fallback path can be compared in full.
  setenv("HOME", "/home/ann", 1);
  EXPECT_EQ(default_form_file(), "/home/ann/.config/parlix/chat.toml");
  // The pointer now serves only as a flag: a variable that was unset is removed again instead of
  // being left empty.
  if (xdg) {
    setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace plx::chat

namespace plx::chat {
namespace {

TEST(ChatOptions, TheOAuthLoginItsTokenCommandsAndTheirHints) {
  const ChatOptions o = parse_chat_options(
      {"wait", "--login", "oauth2", "--token-command", "helper --account 'ann b'",
       "--smtp-token-command=helper smtp", "--smtp-user", "ann"});
  EXPECT_EQ(o.given.login, "oauth2");
  // The parser keeps the command as one string, quotes included; apply_mail_login splits it.
  EXPECT_EQ(o.given.token_command, "helper --account 'ann b'");
  MailSettings mail;
  apply_mail_login(merge({}, o.given), mail);
  EXPECT_EQ(mail.login, MailLogin::oauth2);
  // The quotes group "ann b" into one argument and are themselves dropped, giving three arguments.
  EXPECT_EQ(mail.token_command, (std::vector<std::string>{"helper", "--account", "ann b"}));
  EXPECT_EQ(mail.smtp_token_command, (std::vector<std::string>{"helper", "smtp"}));
  // Nothing said: automatic, and no command.
  MailSettings plain;
  apply_mail_login({}, plain);
  EXPECT_EQ(plain.login, MailLogin::automatic);
  EXPECT_TRUE(plain.token_command.empty());
  ChatSettings saved;
  saved.login = "oauth3";
  // A login from a saved form has not passed the parser's check, so apply_mail_login has to refuse
  // an unknown word itself.
  EXPECT_THROW(apply_mail_login(saved, plain), hostio::UsageError);

  struct Bad {
    std::vector<std::string> args;
    const char* says;
  };
  // A command that cannot be split is refused while parsing, even though the string is stored
  // unsplit. In "helper 'open" the quote is the eighth character; the last row ends in a single
  // backslash with nothing left to escape.
  const Bad bad[] = {
      {{"wait", "--login", "token"}, "--login needs password, oauth2 or auto, not \"token\""},
      {{"wait", "--token-command", "helper 'open"},
       "--token-command: the quote at column 8 is not closed"},
      {{"wait", "--smtp-token-command", "a\\"}, "--smtp-token-command ends in a backslash"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.says);
    try {
      parse_chat_options(b.args);
      ADD_FAILURE() << "no error";
    } catch (const hostio::UsageError& e) {
      EXPECT_STREQ(e.what(), b.says);
    }
  }

  // Fills in everything either role needs apart from the login, so that any hint can only come
  // from the four arguments.
  const auto settings = [](const char* login, const char* token, const char* smtp_user,
                           const char* smtp_token) {
    ChatSettings s;
    s.pop = "imap.example.org";
    s.user = "ann";
    s.from = "ann@example.org";
    s.smtp = "smtp.example.org";
    s.address = "bob@example.net";
    s.login = login;
    s.token_command = token;
    s.smtp_user = smtp_user;
    s.smtp_token_command = smtp_token;
    return s;
  };
  struct Hint {
    Role role;
    ChatSettings settings;
    // Empty when the settings are complete.
    std::optional<std::string> hint;
  };
  // A token command is demanded only for an explicit "oauth2": "auto" without one passes. Wait
  // looks at the mailbox's command, call at the SMTP one. An SMTP token command without an SMTP
  // user is refused whatever the login, while "password" with an unneeded token command is
  // accepted.
  const Hint hints[] = {
      {Role::Wait, settings("oauth2", "", "", ""),
       "no token command for the OAuth 2.0 login: use --token-command or --login password"},
      {Role::Wait, settings("oauth2", "helper", "", ""), std::nullopt},
      {Role::Wait, settings("auto", "", "", ""), std::nullopt},
      {Role::Call, settings("", "", "", "helper"),
       "an SMTP token command needs the SMTP user: use --smtp-user"},
      {Role::Call, settings("oauth2", "", "ann", ""),
       "no SMTP token command for the OAuth 2.0 login: use --smtp-token-command or --login "
       "password"},
      {Role::Call, settings("oauth2", "", "ann", "helper"), std::nullopt},
      {Role::Call, settings("password", "", "ann", "helper"), std::nullopt},
  };
  for (const Hint& h : hints) {
    SCOPED_TRACE(h.hint.value_or("none"));
    // Both sides are optionals: two empty ones are equal, and an empty one never equals a hint.
    EXPECT_EQ(missing_setting(h.role, h.settings), h.hint);
  }
}

}  // namespace
}  // namespace plx::chat
