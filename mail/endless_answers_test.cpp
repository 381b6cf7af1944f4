// Servers whose answer never ends, slowly or fast: each client ends the session with a status
// text, within the reply time-out of the answer's start when the server trickles, at once when
// the answer passes its limit of lines or bytes. The server is still talking when it does.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/imap_reader.h"
#include "mail/login_pacer.h"
#include "mail/mail_environment.h"
#include "mail/pop3_reader.h"
#include "mail/smtp_sender.h"
#include "platform/text.h"
#include "testing/mail/scripted_imap_server.h"
#include "testing/mail/scripted_mail_server.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

using namespace std::chrono_literals;

// Chooses both the scripted server and the client that first_status() sets up.
enum class Client { Smtp, Pop3, Imap };

// One endless answer, the limits it is to run into, and the exact status text expected; settings
// changes the defaults before the client is built.
struct Case {
  const char* name;
  Client client;
  std::string word;  // the command the trickle answers; "" for the greeting
  test::Trickle trickle;
  std::function<void(MailSettings&)> settings;
  std::string status;
};

// A trickle of one piece every 50 ms for 10 s: far longer than the time-out of 0.5 s.
test::Trickle slowly(std::string head, std::string piece) {
  // The head goes out once and the piece 200 times. The gap of 50 ms is a tenth of the time-out,
  // so a client that restarted its clock at each piece would sit through all of it.
  return {.head = std::move(head), .piece = std::move(piece), .times = 200, .every = 50ms};
}
// `lines` of `line` in pieces of 100, as fast as they go.
test::Trickle fast(std::string head, const std::string& line, std::size_t lines) {
  // The division drops a remainder, so lines should be a multiple of 100: 100'000 lines are 1000
  // pieces of 100 lines each.
  std::string piece;
  for (int i = 0; i < 100; ++i) piece += line;
  return {.head = std::move(head), .piece = std::move(piece), .times = lines / 100, .every = 0ms};
}

// The settings below each lower one limit and leave the others alone, so the status text shows
// which limit ended the session.
void short_time_out(MailSettings& s) {
  s.reply_timeout = 500ms;
}
void few_lines(MailSettings& s) {
  s.max_reply_lines = 1000;
}
void few_bytes(MailSettings& s) {
  s.max_reply_bytes = 64 * 1024;
}
// For answers that must run into the limits a client has when nothing is set.
void defaults(MailSettings&) {}

class EndlessAnswerTest : public ::testing::Test {
 protected:
  // Runs the client of `c` against a server that answers with the trickle; returns the first
  // status text of a failure, and in `still_talking` whether the trickle had not ended by
  // then.
  std::string first_status(const Case& c, bool& still_talking) {
    // Time-outs of 5 s keep the fast cases from ending by the clock. The case's own settings come
    // after them and so win.
    MailSettings settings;
    settings.connect_timeout = 5s;
    settings.reply_timeout = 5s;
    c.settings(settings);
    const auto environment =
        std::make_shared<const MailEnvironmentSlot>(make_mail_environment(settings));
    // The callback holds references to statuses and server. Both are declared before the clients,
    // so the clients are destroyed first and cannot report into something already gone.
    std::vector<std::string> statuses;
    std::unique_ptr<test::ScriptedServer> server;
    // Whether the server still talks has to be read at the moment of the first status, since the
    // trickle may run out afterwards. Later statuses are stored but do not change the answer.
    const auto heard = [&](const String& s) {
      if (to_utf8(s).ends_with("from the last 15 min")) return;  // the count before RETR
      if (statuses.empty()) {
        const auto& connections = server->connections();
        still_talking = !connections.empty() && connections[0]->trickled() < c.trickle.times;
      }
      statuses.push_back(to_utf8(s));
    };
    test::SmtpScript smtp;
    test::Pop3Script pop3;
    test::ImapScript imap;
    std::unique_ptr<SmtpSender> sender;
    std::unique_ptr<Pouchly> reader;
    // The reader's type comes in as a std::type_identity value, because a lambda called the
    // ordinary way has no other place for a template argument.
    const auto read = [&](auto kind, const std::string& scheme) {
      using Reader = typename decltype(kind)::type;
      reader = std::make_unique<Reader>(
          io_, environment, std::make_shared<LoginPacer>(0s),
          PouchlyEvents{.nummailretrieved = {}, .messageretrieved = {}, .statuschange = heard});
      reader->set_popserver(from_utf8(scheme + server->address()));
      reader->set_username(u"bob");
      reader->set_password(u"pw");
      reader->checkmail();
      // Asked for in every reader case, though just the RETR case gets that far: the others end in
      // an earlier answer.
      reader->getmessage(1);
    };
    switch (c.client) {
      case Client::Smtp:
        // The trickle is filed under the command it answers, so the replies before that command
        // stay normal and the client reaches it.
        smtp.trickles[c.word] = c.trickle;
        server = test::smtp_server(io_, smtp);
        sender =
            std::make_unique<SmtpSender>(io_, environment, EnvoltEvents{.statuschange = heard});
        sender->set_fromaddress(u"ann@example.org");
        sender->set_smtpserver(from_utf8("smtp://" + server->address()));
        sender->set_toaddress(u"bob@example.net");
        sender->set_messagetext(u"hello");
        sender->sendmail();
        break;
      case Client::Pop3:
        pop3.mailbox = {"Subject: x\r\n\r\nx\r\n"};
        // Announces UIDL, so that the client goes on to the listing, which one of the cases makes
        // endless.
        pop3.capa = "+OK\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n";
        pop3.trickles[c.word] = c.trickle;
        server = test::pop3_server(io_, pop3);
        read(std::type_identity<Pop3Reader>(), "pop3://");
        break;
      case Client::Imap:
        // This greeting carries no capabilities, which forces the CAPABILITY command that most of
        // the IMAP cases answer without end.
        imap.greeting = "* OK ready\r\n";
        imap.trickles[c.word] = c.trickle;
        server = test::imap_server(io_, imap);
        read(std::type_identity<ImapReader>(), "imap://");
        break;
    }
    // 20 s is twice the length of the slowest trickle. A client that waits for the server to stop
    // thus has time to report and fails on still_talking, not with "(none)".
    test::run_until(
        io_, [&] { return !statuses.empty(); }, 20s);
    return statuses.empty() ? "(none)" : statuses[0];
  }

  asio::io_context io_;
};

TEST_F(EndlessAnswerTest, EachClientEndsAnAnswerThatNeverEnds) {
  // The sizes make sure that the intended limit is met first. A long IMAP line counts 1007 bytes,
  // so the 1042nd passes 1048576 bytes, far below 10000 lines. Literals are summed apart from the
  // lines: 1677 of 10000 bytes fit into 16777216, the 1678th does not. The first piece of the long
  // SMTP greeting, 100600 bytes, is already past 65536. Under few_lines the bound reads 1000 for
  // CAPA and 1001 for UIDL, with one message in the mailbox.
  const Case cases[] = {
      {"SMTP: a multi-line reply to EHLO, slowly", Client::Smtp, "EHLO", slowly("", "250-more\r\n"),
       short_time_out, "127.0.0.1: time-out after 0.5 s waiting for the answer to EHLO"},
      {"SMTP: a greeting that never ends its line, slowly", Client::Smtp, "", slowly("220 ", "x"),
       short_time_out, "127.0.0.1: time-out after 0.5 s waiting for the greeting"},
      {"SMTP: a multi-line reply to EHLO, fast", Client::Smtp, "EHLO",
       fast("", "250-more\r\n", 100'000), defaults,
       "127.0.0.1: the answer to EHLO holds more than 10000 lines"},
      {"SMTP: a multi-line greeting of long lines, fast", Client::Smtp, "",
       fast("", "220-" + std::string(1000, 'x') + "\r\n", 100'000), few_bytes,
       "127.0.0.1: the greeting is longer than 65536 bytes"},
      {"POP3: a CAPA list, slowly", Client::Pop3, "CAPA", slowly("+OK\r\n", "X-MORE\r\n"),
       short_time_out, "127.0.0.1: time-out after 0.5 s waiting for the answer to CAPA"},
      {"POP3: a CAPA list, fast", Client::Pop3, "CAPA", fast("+OK\r\n", "X-MORE\r\n", 100'000),
       few_lines, "127.0.0.1: the answer to CAPA holds more than 1000 lines"},
      {"POP3: a UIDL listing past the mailbox, fast", Client::Pop3, "UIDL",
       fast("+OK\r\n", "1 id\r\n", 100'000), few_lines,
       "127.0.0.1: the answer to UIDL holds more than 1001 lines"},
      {"POP3: a message, slowly", Client::Pop3, "RETR", slowly("+OK\r\n", "line\r\n"),
       short_time_out, "127.0.0.1: time-out after 0.5 s waiting for message 1"},
      {"IMAP: a greeting that never ends its line, slowly", Client::Imap, "", slowly("", "*"),
       short_time_out, "127.0.0.1: time-out after 0.5 s waiting for the greeting"},
      {"IMAP: untagged responses before CAPABILITY's end, slowly", Client::Imap, "CAPABILITY",
       slowly("", "* OK still here\r\n"), short_time_out,
       "127.0.0.1: time-out after 0.5 s waiting for the answer to CAPABILITY"},
      {"IMAP: untagged responses before CAPABILITY's end, fast", Client::Imap, "CAPABILITY",
       fast("", "* OK still here\r\n", 100'000), few_lines,
       "127.0.0.1: the answer to CAPABILITY holds more than 1000 lines"},
      {"IMAP: long untagged responses before CAPABILITY's end, fast", Client::Imap, "CAPABILITY",
       fast("", "* OK " + std::string(1000, 'x') + "\r\n", 100'000), defaults,
       "127.0.0.1: the answer to CAPABILITY is longer than 1048576 bytes"},
      {"IMAP: literals before CAPABILITY's end, fast", Client::Imap, "CAPABILITY",
       fast("", "* OK {10000}\r\n" + std::string(10000, 'x') + "\r\n", 10'000), defaults,
       "127.0.0.1: the answer to CAPABILITY holds literals of more than 16777216 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays false when no status arrives, so such a case fails both checks.
    bool still_talking = false;
    EXPECT_EQ(first_status(c, still_talking), c.status);
    EXPECT_TRUE(still_talking) << "the client waited for the server to stop";
  }
}

}  // namespace
}  // namespace plx
