// OAuth 2.0 logins against real servers: Dovecot's oauth2 passdb for IMAP and POP3, and Postfix
// submission through Dovecot's SASL, each private to the test on free ports of 127.0.0.1, asking
// a token endpoint of the test's own which tokens are valid. The token command is a small
// helper script that prints the next token of a list and counts its runs.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mail/imap_reader.h"
#include "mail/mail_environment.h"
#include "mail/pop3_reader.h"
#include "mail/smtp_sender.h"
#include "platform/text.h"
#include "testing/mail/real_mail_servers.h"
#include "testing/mail/recorded_events.h"
#include "testing/mail/token_issuer.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Servers = test::RealMailServers;

// The fixture gives a test its own token issuer, servers and scratch directory, and the tests
// drive a reader or a sender on `io_` until its callbacks have reported enough. `start()` has to
// succeed before `environment()`, `send()` or an address function is used, as these read
// `servers_`; a test whose servers cannot start is skipped. Results are judged from three sides:
// the texts heard by the client, the tokens the issuer was asked about, and the number of times
// the token command ran.
class OAuthRealServersTest : public ::testing::Test {
 protected:
  // `mkdtemp` replaces the X's in place, so the pattern has to be a writable array and not a
  // string literal.
  OAuthRealServersTest() {
    char pattern[] = "/tmp/parlix-oauth-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  // Takes the token lists and run counters written by `helper()` with it.
  ~OAuthRealServersTest() override { std::filesystem::remove_all(dir_); }

  // Starts the servers with Dovecot offering `mechanisms`; false with the reason in why_ when
  // they cannot start here.
  bool start(const std::string& mechanisms = "xoauth2 oauthbearer") {
    servers_ =
        Servers::start(why_, {.introspection_port = issuer_.port(), .mechanisms = mechanisms});
    return servers_ != nullptr;
  }

  // A helper that prints the next of `tokens` at each run (nothing once they are used up).
  std::vector<std::string> helper(const std::string& name, const std::vector<std::string>& tokens) {
    // The stream is a temporary that ends with this statement, so the list is flushed and closed
    // before a command can read it.
    std::ofstream(dir_ + "/" + name + ".tokens") << [&] {
      std::string all;
      for (const std::string& t : tokens) all += t + "\n";
      return all;
    }();
    const std::string base = dir_ + "/" + name;
    return {"/bin/sh", "-c",
            "n=$(($(cat " + base + ".runs 2>/dev/null || echo 0) + 1)); echo $n >" + base +
                ".runs; sed -n \"${n}p\" " + base + ".tokens"};
  }
  // Gives 0 when the helper has never run: the file does not open, the extraction fails and `n`
  // keeps its value.
  int runs(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name + ".runs");
    int n = 0;
    in >> n;
    return n;
  }

  // The same command serves reading and sending. The SMTP user is fixed to Bob here, while the
  // mailbox user is chosen later in `reader()`.
  std::shared_ptr<MailEnvironmentSlot> environment(const std::vector<std::string>& command,
                                                   std::chrono::milliseconds token_timeout = 10s) {
    MailSettings settings;
    settings.ca_file = servers_->ca_file();
    settings.connect_timeout = 10s;
    settings.reply_timeout = 10s;
    settings.end_of_data_timeout = 20s;
    settings.recent_window = 0s;
    settings.login = MailLogin::oauth2;
    settings.token_command = command;
    settings.smtp_username = Servers::kBob;
    settings.smtp_token_command = command;
    settings.token_timeout = token_timeout;
    return std::make_shared<MailEnvironmentSlot>(make_mail_environment(settings));
  }

  // Readers of one test share `pacer_`, `heard_` and `messages_`, so whoever starts a new check
  // has to clear `heard_` first, as `check()` does.
  template <typename Reader>
  std::unique_ptr<Reader> reader(const std::shared_ptr<MailEnvironmentSlot>& environment,
                                 const std::string& server, const std::string& user) {
    auto r = std::make_unique<Reader>(io_, environment, pacer_,
                                      test::recorded_events(heard_, messages_));
    r->set_popserver(from_utf8(server));
    // Under an OAuth 2.0 login no password is needed; one set is not sent.
    r->set_password(u"never-sent");
    r->set_username(from_utf8(user));
    return r;
  }

  // Bob sends `text` to Ann through Postfix: the sender's status texts.
  std::vector<std::string> send(const std::shared_ptr<MailEnvironmentSlot>& environment,
                                const std::string& text) {
    // Declared before the sender, whose callback refers to it, so it outlives the sender. If no
    // status comes within 30 s the list is returned empty and the caller's matcher fails.
    std::vector<std::string> sent;
    SmtpSender sender(io_, environment, EnvoltEvents{.statuschange = [&](const String& s) {
                        sent.push_back(to_utf8(s));
                      }});
    sender.set_fromaddress(from_utf8(Servers::kBob));
    sender.set_smtpserver(from_utf8("smtp://127.0.0.1:" + std::to_string(servers_->smtp_port())));
    sender.set_toaddress(from_utf8(Servers::kAnn));
    sender.set_messagetext(from_utf8(text));
    sender.sendmail();
    test::run_until(
        io_, [&] { return !sent.empty(); }, 30s);
    return sent;
  }

  std::string imaps() const {
    return "imaps://127.0.0.1:" + std::to_string(servers_->imaps_port());
  }
  std::string imap() const { return "imap://127.0.0.1:" + std::to_string(servers_->imap_port()); }
  // Without a scheme, unlike the other three, so the checks also cover an address given as host
  // and port alone.
  std::string pop3s() const { return "127.0.0.1:" + std::to_string(servers_->pop3s_port()); }
  std::string pop3() const { return "pop3://127.0.0.1:" + std::to_string(servers_->pop3_port()); }

  // One check of `server` as `user`: what was heard.
  template <typename Reader>
  std::vector<std::string> check(const std::shared_ptr<MailEnvironmentSlot>& environment,
                                 const std::string& server, const std::string& user = Servers::kBob,
                                 std::chrono::milliseconds limit = 20s) {
    heard_.clear();
    auto r = reader<Reader>(environment, server, user);
    r->checkmail();
    test::run_until(
        io_,
        [&] {
          return (!heard_.empty() && !heard_[0].ends_with(" messages") &&
                  !heard_[0].ends_with(" message")) ||
                 heard_.size() >= 2;
        },
        limit);
    return heard_;
  }

  // Declared first so that it is destroyed last, after the issuer that is built on it.
  asio::io_context io_;
  test::TokenIssuer issuer_{io_};
  std::unique_ptr<Servers> servers_;
  // An interval of zero lets a test check again immediately; a refused login still stretches it,
  // which the refusal test expects to see as 1 s.
  std::shared_ptr<LoginPacer> pacer_ = std::make_shared<LoginPacer>(0s);
  std::string dir_;
  std::string why_;
  std::vector<std::string> heard_;
  std::vector<std::string> messages_;
};

TEST_F(OAuthRealServersTest, ImapAndPop3LogInByEitherMechanismWithoutAPassword) {
  struct Case {
    const char* mechanisms;  // that Dovecot offers
    const char* method;      // that it logs for the login
  };
  // With both mechanisms offered the client has to prefer OAUTHBEARER; XOAUTH2 is expected only
  // where it stands alone.
  for (const Case& c : {Case{"xoauth2 oauthbearer", "OAUTHBEARER"}, Case{"xoauth2", "XOAUTH2"}}) {
    SCOPED_TRACE(c.mechanisms);
    if (!start(c.mechanisms)) GTEST_SKIP() << "Dovecot and Postfix cannot start here: " << why_;
    // Long enough that SMTP and POP3 send it after the empty challenge.
    const std::string token = "ya29." + std::string(400, 'q') + "-" + c.method;
    // The token has 417 characters in the first round and 413 in the second, both beyond the 255
    // octets of a POP3 command line even before base64 lengthens them.
    issuer_.issue(token, Servers::kBob);
    servers_->deliver("bob", "Subject: hello\r\n\r\nthrough a token\r\n");
    // The issuer outlives both rounds and its list keeps growing, so the tokens of this round are
    // those after this position.
    const std::size_t asked_before = issuer_.asked().size();
    const auto environment = this->environment({"printf", "%s\\n", token});
    for (const std::string& server : {imaps(), imap()}) {
      SCOPED_TRACE(server);
      EXPECT_THAT(check<ImapReader>(environment, server),
                  ElementsAre("127.0.0.1: 1 message", "count 1"));
    }
    for (const std::string& server : {pop3s(), pop3()}) {
      SCOPED_TRACE(server);
      EXPECT_THAT(check<Pop3Reader>(environment, server),
                  ElementsAre("127.0.0.1: 1 message", "count 1"));
    }
    // Two logins for each protocol: one on the TLS port and one on the plain port.
    EXPECT_EQ(servers_->logins("imap", c.method), 2);
    EXPECT_EQ(servers_->logins("pop3", c.method), 2);
    const std::vector<std::string> asked(issuer_.asked().begin() + asked_before,
                                         issuer_.asked().end());
    // One question for each of the four checks: an accepted token is not tried a second time.
    EXPECT_THAT(asked, ElementsAre(token, token, token, token));
    // Stops these servers before the next round. The assignment in `start()` alone would bring up
    // the new ones while the old ones still ran.
    servers_.reset();
  }
}

TEST_F(OAuthRealServersTest, ARefusedTokenIsReplacedByAFreshOneOnceAndASecondRefusalIsClear) {
  if (!start()) GTEST_SKIP() << "Dovecot and Postfix cannot start here: " << why_;
  issuer_.issue("fresh-2", Servers::kBob);
  issuer_.issue("fresh-4", Servers::kBob);
  issuer_.issue("expired-5", Servers::kBob);
  issuer_.expire("expired-5");
  // Each protocol has a helper name of its own, so its run counter begins at zero and both rounds
  // can expect the same numbers.
  for (const bool imap : {true, false}) {
    SCOPED_TRACE(imap ? "IMAP" : "POP3");
    const std::string name = imap ? "imap" : "pop3";
    // The first check uses up "unknown-1" (refused) and "fresh-2" (accepted); the second uses up
    // "expired-3" and "expired-5", both refused.
    const auto environment =
        this->environment(helper(name, {"unknown-1", "fresh-2", "expired-3", "expired-5"}));
    const auto worked =
        imap ? check<ImapReader>(environment, imaps()) : check<Pop3Reader>(environment, pop3s());
    EXPECT_THAT(worked, ElementsAre("127.0.0.1: no messages", "count 0"));
    EXPECT_EQ(runs(name), 2);
    // Has to come before the second check, whose first token this is.
    issuer_.issue("expired-3", Servers::kBob);
    issuer_.expire("expired-3");
    const auto refused =
        imap ? check<ImapReader>(environment, imaps()) : check<Pop3Reader>(environment, pop3s());
    // A login that worked before and is refused now may be a blocked account: the pacer
    // stretches its interval, as for a password.
    EXPECT_THAT(refused, ElementsAre("127.0.0.1: the server refused the access token: "
                                     "invalid_token; next checks at most every 1 s"));
    EXPECT_EQ(runs(name), 4) << "the command runs once more after a refusal, not again";
  }
  // Four questions for each protocol, in the order of the list; a third attempt within one check
  // would show up here as an extra entry.
  EXPECT_THAT(issuer_.asked(), ElementsAre("unknown-1", "fresh-2", "expired-3", "expired-5",
                                           "unknown-1", "fresh-2", "expired-3", "expired-5"));
}

// Each case gives the reader a command that yields no usable token, and expects IMAP and POP3 to
// report the same single status.
TEST_F(OAuthRealServersTest, ATokenCommandThatFailsOrHangsSaysSoAndNothingIsSent) {
  if (!start()) GTEST_SKIP() << "Dovecot and Postfix cannot start here: " << why_;
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::string status;
  };
  // What a command writes to stderr, such as "oops", does not appear in the status. `exec` makes
  // `sleep` the started process itself instead of a child of the shell. The oversized output is
  // 20000 letters, made from zero bytes by `tr`.
  const Case cases[] = {
      {"fails",
       {"/bin/sh", "-c", "echo oops >&2; exit 3"},
       "127.0.0.1: the token command failed with exit status 3"},
      {"hangs",
       {"/bin/sh", "-c", "exec sleep 30"},
       "127.0.0.1: the token command did not finish within 1 s"},
      {"prints nothing", {"true"}, "127.0.0.1: the token command printed no token"},
      {"prints too much",
       {"/bin/sh", "-c", "head -c 20000 /dev/zero | tr '\\0' t"},
       "127.0.0.1: the token command printed more than 16384 bytes"},
      {"prints a token with a comma",
       {"echo", "tok,en"},
       "127.0.0.1: the token command printed a token with a character a bearer token cannot "
       "hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto environment = this->environment(c.command, 1s);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(check<ImapReader>(environment, imaps()), ElementsAre(c.status));
    EXPECT_THAT(check<Pop3Reader>(environment, pop3s()), ElementsAre(c.status));
    // Two checks that hang take about 1 s each, so 10 s leaves room for a slow machine and still
    // proves that nobody waited for the 30 s sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
  // No server had a token to validate in any of the cases.
  EXPECT_TRUE(issuer_.asked().empty());
}

TEST_F(OAuthRealServersTest, PostfixTakesAnInvitationSentWithATokenAndAnnReadsItWithHers) {
  if (!start()) GTEST_SKIP() << "Dovecot and Postfix cannot start here: " << why_;
  issuer_.issue("bob-token", Servers::kBob);
  issuer_.issue("ann-token", Servers::kAnn);
  EXPECT_THAT(send(environment(helper("bob", {"bob-token"})),
                   "you have received a request to connect from *127.0.0.1*"),
              ElementsAre("EMAIL SENT"));
  EXPECT_EQ(runs("bob"), 1);

  const auto ann = environment({"echo", "ann-token"});
  auto r = reader<Pop3Reader>(ann, pop3s(), Servers::kAnn);
  bool arrived = false;
  // Postfix accepts a message before it lies in Ann's mailbox, so the check is repeated until the
  // count is 1: at most 40 times with pauses of 250 ms, about 10 s of pauses in all.
  for (int attempt = 0; attempt < 40 && !arrived; ++attempt) {
    heard_.clear();
    r->checkmail();
    // Waiting for both texts makes reading `heard_[1]` valid.
    ASSERT_TRUE(test::run_until(io_, [&] { return heard_.size() >= 2; }));
    arrived = heard_[1] == "count 1";
    if (!arrived) test::run_for(io_, 250ms);
  }
  ASSERT_TRUE(arrived);
  r->getmessage(1);
  ASSERT_TRUE(test::run_until(io_, [&] { return messages_.size() == 1; }));
  EXPECT_THAT(messages_[0], HasSubstr("request to connect from *127.0.0.1*"));
}

// The rule of one retry holds for sending too: neither token was issued, both are tried, and only
// the second refusal becomes a status.
TEST_F(OAuthRealServersTest, PostfixRefusesAStaleTokenTwiceClearly) {
  if (!start()) GTEST_SKIP() << "Dovecot and Postfix cannot start here: " << why_;
  EXPECT_THAT(send(environment(helper("bob", {"stale-1", "stale-2"})), "hello"),
              ElementsAre("127.0.0.1: the server refused the access token: invalid_token"));
  EXPECT_EQ(runs("bob"), 2);
  EXPECT_THAT(issuer_.asked(), ElementsAre("stale-1", "stale-2"));
}

}  // namespace
}  // namespace plx
