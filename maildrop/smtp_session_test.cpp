// The SMTP dialogue without a socket: bytes in, replies out.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <stdexcept>

#include "mail/base64.h"
#include "maildrop/login_brake.h"
#include "maildrop/memory_store.h"
#include "maildrop/smtp_session.h"
#include "testing/maildrop/settled.h"

namespace plx::maildrop {
namespace {

using namespace std::chrono_literals;
using Then = Output::Then;

// The two accounts are hashed once, on first use, and shared by the tests, since password hashing
// is slow by design. "Alice" is added with a capital on purpose: names are folded to lower case,
// so her mailbox is read back as "alice".
const UserTable& test_users() {
  static const UserTable users = [] {
    UserTable t;
    t.add("bob", "secret");
    t.add("Alice", "wonder");
    return t;
  }();
  return users;
}

// Only delivery fails here. RCPT still succeeds through the inherited methods, so the error
// reaches the session at the end of DATA, when the client is waiting for the final reply.
class FailingStore : public MemoryStore {
 public:
  void deliver(const std::vector<std::string>&, std::string_view) override {
    throw std::runtime_error("disk full");
  }
};

// Plays the transport for one session: it passes bytes in, has the work the session asks for done,
// and gathers the replies. A test that looks at a single Output, or needs other settings, drives
// SmtpSession directly instead.
struct Smtp {
  explicit Smtp(bool loopback = true, std::size_t max_size = 1000, MailStore* other = nullptr)
      : used(other ? *other : store), session(settings(loopback, max_size), test_users(), used) {
    // The greeting is taken before any input, as on a real connection where the server speaks
    // first.
    greeting = session.greeting().bytes;
  }
  // Static so that tests which build their own SmtpSession can start from the same values and
  // change only what they need, such as the log or the login brake.
  static SessionSettings settings(bool loopback, std::size_t max_size) {
    SessionSettings s;
    s.host_name = "drop.test";
    s.peer_address = loopback ? "127.0.0.1" : "10.0.0.2";
    s.peer_loopback = loopback;
    s.tls_available = true;
    s.max_message_size = max_size;
    // A fixed clock makes the date in the Received header predictable; kTrace spells out the same
    // moment, so the two must change together.
    s.clock = [] { return std::chrono::system_clock::from_time_t(1798156800); };  // 2026-12-25
    return s;
  }
  // Every answer to what has come, as the transport takes them: one a call.
  std::string send(std::string_view bytes) {
    last = settled(session.receive(bytes));
    std::string answers = last.bytes;
    // One receive() may hold many commands but yields one reply, so next() is called until it has
    // nothing to say. An empty Read answer means that the rest of the input is incomplete or used
    // up. Close and StartTls also end the loop, which leaves `last` showing why the session
    // stopped.
    while (last.then == Then::Read && !last.bytes.empty()) {
      last = settled(session.next());
      answers += last.bytes;
    }
    return answers;
  }
  // Carries an Output that asks for work or a wait through to the one with the reply. It needs the
  // store the session was built with, hence `used` and not `store`.
  Output settled(Output out) { return test::settled(session, std::move(out), used); }
  // Greets and opens a transaction for bob.
  void open() {
    // The EHLO reply is not checked here, but the name client.test matters: it appears in the
    // Received line of the stored message.
    send("EHLO client.test\r\n");
    EXPECT_EQ(send("MAIL FROM:<alice@client.test>\r\nRCPT TO:<bob@drop.test>\r\n"),
              "250 2.1.0 Sender OK\r\n250 2.1.5 Recipient OK\r\n");
  }
  // Reads `store` and not `used`, so a test that passes its own store has to look into that one
  // itself.
  std::vector<std::string> mailbox(const std::string& user) {
    std::vector<std::string> out;
    for (const StoredMessage& m : store.list(user)) out.push_back(store.read(user, m.key));
    return out;
  }

  // Members are initialised in the order of declaration: `used` may bind to `store`, and `session`
  // takes `used`, so these three have to stay in this order.
  MemoryStore store;
  MailStore& used;  // `store` or the one given
  SmtpSession session;
  std::string greeting;
  Output last;
};

// The lines the session puts before a message opened by open() on loopback. They combine the
// sender, the EHLO name, and the peer address, host name and clock from settings(). "ESMTP" stands
// for a greeting by EHLO with neither TLS nor a login.
constexpr char kTrace[] =
    "Return-Path: <alice@client.test>\r\n"
    "Received: from client.test ([127.0.0.1])\r\n"
    "\tby drop.test with ESMTP;\r\n"
    "\tFri, 25 Dec 2026 00:00:00 +0000\r\n";

// Follows one message from greeting to QUIT and checks at each stage what the client sees and what
// the store holds.
TEST(SmtpSessionTest, AMessageIsStoredUnstuffedAfterTheTraceLinesBeforeThe250) {
  Smtp smtp;
  EXPECT_EQ(smtp.greeting, "220 drop.test ESMTP parlix mail drop\r\n");
  EXPECT_EQ(smtp.send("EHLO client.test\r\n"),
            "250-drop.test greets client.test\r\n250-SIZE 1000\r\n250-8BITMIME\r\n"
            "250-PIPELINING\r\n250-ENHANCEDSTATUSCODES\r\n250-STARTTLS\r\n"
            "250 AUTH PLAIN LOGIN\r\n");
  smtp.send("MAIL FROM:<alice@client.test>\r\nRCPT TO:<bob@drop.test>\r\n");
  EXPECT_EQ(smtp.send("DATA\r\n"), "354 End data with <CR><LF>.<CR><LF>\r\n");
  // The client doubles a dot that starts a line. ".." therefore arrives as "." and "..leading" as
  // ".leading", while "mid.dle" is left alone, and ".." does not end the message. The bytes above
  // 0x7F must pass through unchanged.
  EXPECT_EQ(smtp.send("Subject: hi\r\n\r\n..\r\n..leading\r\nmid.dle\r\n\xc3\xa9t\xc3\xa9\r\n"),
            "");
  // No final dot has come yet, so nothing may be in the mailbox; a client cut off here has to send
  // the message again.
  EXPECT_TRUE(smtp.mailbox("bob").empty());
  EXPECT_EQ(smtp.send(".\r\n"), "250 2.0.0 Message stored\r\n");
  EXPECT_EQ(smtp.mailbox("bob"),
            std::vector<std::string>{std::string(kTrace) +
                                     "Subject: hi\r\n\r\n.\r\n.leading\r\nmid.dle\r\n"
                                     "\xc3\xa9t\xc3\xa9\r\n"});
  EXPECT_EQ(smtp.send("QUIT\r\n"), "221 2.0.0 drop.test closing\r\n");
  EXPECT_EQ(smtp.last.then, Then::Close);
  // A closed session ignores further input and does not answer it.
  EXPECT_EQ(smtp.send("NOOP\r\n"), "");
}

// TCP may cut the stream anywhere, so the result must not depend on where one receive() ends.
// Feeding single bytes splits every CR LF and the final dot line too.
TEST(SmtpSessionTest, ADialogueFedOneByteAtATimeAnswersTheSame) {
  const std::string script =
      "EHLO c\r\nMAIL FROM:<a@b>\r\nRCPT TO:<bob@x>\r\nDATA\r\nline\r\n.\r\nNOOP\r\n";
  Smtp whole, bytewise;
  const std::string expected = whole.send(script);
  std::string got;
  for (char c : script) got += bytewise.send(std::string(1, c));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(bytewise.mailbox("bob"), whole.mailbox("bob"));
  // Without this check the comparison above would also pass if both sessions had stored nothing.
  EXPECT_EQ(bytewise.mailbox("bob").size(), 1u);
}

// Each row gets a session of its own, so rows may be added or moved freely. The whole answer is
// compared, so a second reply to the same line would fail the test as well.
TEST(SmtpSessionTest, RepliesToOneCommandInAGreetedSession) {
  struct Case {
    const char* name;
    const char* before;  // sent first, replies ignored
    const char* line;
    const char* reply;
  };
  // The limit in these rows is the default of 1000: SIZE=1000 is still accepted and SIZE=1001 is
  // refused at MAIL, before any data is sent. Only the part before the @ selects a mailbox, which
  // is why other domains and a source route are accepted.
  const Case cases[] = {
      {"MAIL before EHLO", "RSET\r\n", "MAIL FROM:<a@b>", "503 5.5.1 Send EHLO or HELO first"},
      {"HELO without a name", "", "HELO", "501 5.5.4 Give your host name: HELO name"},
      {"HELO", "", "HELO c", "250 drop.test"},
      {"bad MAIL syntax", "EHLO c\r\n", "MAIL FROM:a@b", "501 5.5.4 Syntax: MAIL FROM:<address>"},
      {"lower case and a blank", "EHLO c\r\n", "mail from: <a@b>", "250 2.1.0 Sender OK"},
      {"null sender", "EHLO c\r\n", "MAIL FROM:<>", "250 2.1.0 Sender OK"},
      {"sender not a mailbox", "EHLO c\r\n", "MAIL FROM:<nobody>",
       "553 5.1.7 The sender address is not a mailbox: <nobody>"},
      {"second MAIL", "EHLO c\r\nMAIL FROM:<a@b>\r\n", "MAIL FROM:<a@b>",
       "503 5.5.1 The sender is already given; RSET starts over"},
      {"SIZE within", "EHLO c\r\n", "MAIL FROM:<a@b> SIZE=1000 BODY=8BITMIME",
       "250 2.1.0 Sender OK"},
      {"SIZE over", "EHLO c\r\n", "MAIL FROM:<a@b> SIZE=1001",
       "552 5.3.4 The message is larger than the limit of 1000 octets"},
      {"unknown parameter", "EHLO c\r\n", "MAIL FROM:<a@b> RET=FULL",
       "555 5.5.4 Unknown parameter RET"},
      {"parameter after HELO", "HELO c\r\n", "MAIL FROM:<a@b> SIZE=10",
       "555 5.5.4 Parameters need EHLO"},
      {"RCPT before MAIL", "EHLO c\r\n", "RCPT TO:<bob@x>", "503 5.5.1 Send MAIL first"},
      {"unknown user", "EHLO c\r\nMAIL FROM:<a@b>\r\n", "RCPT TO:<carol@drop.test>",
       "550 5.1.1 <carol@drop.test>: no such user here"},
      {"user named like a path", "EHLO c\r\nMAIL FROM:<a@b>\r\n", "RCPT TO:<../bob@x>",
       "550 5.1.1 <../bob@x>: no such user here"},
      {"user in other case, other domain", "EHLO c\r\nMAIL FROM:<a@b>\r\n",
       "RCPT TO:<ALICE@elsewhere.example>", "250 2.1.5 Recipient OK"},
      {"source route", "EHLO c\r\nMAIL FROM:<a@b>\r\n", "RCPT TO:<@relay.test:bob@x>",
       "250 2.1.5 Recipient OK"},
      {"recipient without domain", "EHLO c\r\nMAIL FROM:<a@b>\r\n", "RCPT TO:<bob>",
       "553 5.1.3 The recipient address is not a mailbox: <bob>"},
      {"DATA without recipients", "EHLO c\r\nMAIL FROM:<a@b>\r\n", "DATA",
       "554 5.5.1 No valid recipients"},
      {"DATA without MAIL", "EHLO c\r\n", "DATA", "503 5.5.1 Send MAIL first"},
      {"RSET ends the transaction", "EHLO c\r\nMAIL FROM:<a@b>\r\nRSET\r\n", "RCPT TO:<bob@x>",
       "503 5.5.1 Send MAIL first"},
      {"NOOP", "", "NOOP", "250 2.0.0 OK"},
      {"VRFY tells nothing", "", "VRFY bob",
       "252 2.5.0 Cannot verify the user; send the message and it will be tried"},
      {"unknown", "", "EXPN staff", "500 5.5.2 Unknown command"},
      {"empty", "", "", "500 5.5.2 Empty command"},
      {"STARTTLS with argument", "EHLO c\r\n", "STARTTLS now",
       "501 5.5.4 STARTTLS takes no argument"},
      {"AUTH before EHLO", "", "AUTH PLAIN", "503 5.5.1 Send EHLO first"},
      {"AUTH unknown mechanism", "EHLO c\r\n", "AUTH CRAM-MD5",
       "504 5.5.4 Unknown mechanism; use PLAIN or LOGIN"},
      {"AUTH in a transaction", "EHLO c\r\nMAIL FROM:<a@b>\r\n", "AUTH PLAIN",
       "503 5.5.1 AUTH is not allowed during a mail transaction"},
      {"AUTH bad base64", "EHLO c\r\n", "AUTH PLAIN !!!!",
       "501 5.5.2 Cannot decode the response (base64 expected)"},
      {"AUTH PLAIN without separators", "EHLO c\r\n", "AUTH PLAIN Ym9i",
       "501 5.5.2 Malformed PLAIN response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Smtp smtp;
    smtp.send(c.before);
    EXPECT_EQ(smtp.send(std::string(c.line) + "\r\n"), std::string(c.reply) + "\r\n");
    // None of these errors ends the session; the client may go on with the next command.
    EXPECT_EQ(smtp.last.then, Then::Read);
  }
}

TEST(SmtpSessionTest, LoginsWithPlainAndLoginChecked) {
  // PLAIN is authorization id, NUL, user, NUL, password. The lengths are given because a plain C
  // string would stop at the first NUL: 1 + 3 + 1 + 6 = 11 for an empty id, "bob" and "secret".
  const std::string plain = base64_encode(std::string("\0bob\0secret", 11));
  const std::string wrong = base64_encode(std::string("\0bob\0guess", 10));
  // The name and password are right, but bob asks to act as alice. That is refused with the same
  // reply as a wrong password.
  const std::string other_authz = base64_encode(std::string("alice\0bob\0secret", 16));
  struct Case {
    const char* name;
    std::string script;
    std::string replies;
  };
  // Each script goes out in one piece, so the answers to the 334 prompts are already buffered when
  // the prompt is written. The session must take those lines as responses and not as commands.
  const Case cases[] = {
      {"PLAIN initial", "AUTH PLAIN " + plain + "\r\n", "235 2.7.0 Authentication successful\r\n"},
      {"PLAIN after 334", "AUTH PLAIN\r\n" + plain + "\r\n",
       "334 \r\n235 2.7.0 Authentication successful\r\n"},
      {"PLAIN wrong password", "AUTH PLAIN " + wrong + "\r\n",
       "535 5.7.8 Authentication credentials invalid\r\n"},
      {"PLAIN other authorization id", "AUTH PLAIN " + other_authz + "\r\n",
       "535 5.7.8 Authentication credentials invalid\r\n"},
      {"LOGIN", "AUTH LOGIN\r\n" + base64_encode("BOB") + "\r\n" + base64_encode("secret") + "\r\n",
       "334 VXNlcm5hbWU6\r\n334 UGFzc3dvcmQ6\r\n235 2.7.0 Authentication successful\r\n"},
      {"LOGIN cancelled", "AUTH LOGIN\r\n*\r\n",
       "334 VXNlcm5hbWU6\r\n501 5.0.0 Authentication cancelled\r\n"},
      {"twice", "AUTH PLAIN " + plain + "\r\nAUTH PLAIN " + plain + "\r\n",
       "235 2.7.0 Authentication successful\r\n503 5.5.1 Already authenticated\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Smtp smtp;
    smtp.send("EHLO c\r\n");
    EXPECT_EQ(smtp.send(c.script), c.replies);
  }
}

// A name that is no user is refused as a wrong password is, after the same check: against the
// user's hash or a dummy of the same cost.
TEST(SmtpSessionTest, ANameThatIsNoUserGoesThroughTheCheckOfAWrongPassword) {
  // bob exists and carol does not; both must take the same path and get the same reply, so that a
  // client cannot find out which names exist.
  for (const char* user : {"bob", "carol"}) {
    SCOPED_TRACE(user);
    Smtp smtp;
    smtp.send("EHLO c\r\n");
    // Calls the session directly, because send() would carry out the check and hide the Work
    // output that is looked at here.
    const Output out = smtp.session.receive(
        "AUTH PLAIN " + base64_encode(std::string(1, '\0') + user + std::string("\0guess", 6)) +
        "\r\n");
    ASSERT_EQ(out.then, Then::Work);
    const auto* check = std::get_if<PasswordCheck>(&*out.work);
    ASSERT_NE(check, nullptr);
    // hash_of() gives an empty string for an unknown name, so the expected value for carol is
    // named separately. The dummy is made once per process, which is why it can be compared for
    // equality.
    EXPECT_EQ(check->hash,
              std::string(user) == "bob" ? test_users().hash_of("bob") : dummy_password_hash());
    // Carrying out the check completes the login attempt; only then is there a reply.
    EXPECT_EQ(smtp.settled(out).bytes, "535 5.7.8 Authentication credentials invalid\r\n");
  }
}

TEST(SmtpSessionTest, ThreeFailedLoginsCloseTheSession) {
  Smtp smtp;
  smtp.send("EHLO c\r\n");
  const std::string wrong = "AUTH PLAIN " + base64_encode(std::string("\0bob\0x", 6)) + "\r\n";
  // Two failures in one piece are answered separately and leave the session open.
  EXPECT_EQ(smtp.send(wrong + wrong),
            "535 5.7.8 Authentication credentials invalid\r\n"
            "535 5.7.8 Authentication credentials invalid\r\n");
  // The third failure gets the 421 in place of its 535, and the NOOP behind it is never answered,
  // because the session is already closed.
  EXPECT_EQ(smtp.send(wrong + "NOOP\r\n"), "421 4.7.0 Too many failed logins, closing\r\n");
  EXPECT_EQ(smtp.last.then, Then::Close);
}

// Walks through STARTTLS for a peer that is not on loopback: first what is offered and refused in
// the clear, then the fresh start under TLS with a login.
TEST(SmtpSessionTest, AwayFromLoopbackLoginWaitsForTls) {
  Smtp smtp(/*loopback=*/false);
  const std::string ehlo = smtp.send("EHLO c\r\n");
  // The last line of a multi-line reply has a space after the code, so finding "250 STARTTLS" also
  // shows that no AUTH line follows it.
  EXPECT_NE(ehlo.find("250 STARTTLS\r\n"), std::string::npos);
  EXPECT_EQ(ehlo.find("AUTH"), std::string::npos);
  EXPECT_EQ(smtp.send("AUTH PLAIN " + base64_encode(std::string("\0bob\0secret", 11)) + "\r\n"),
            "538 5.7.11 Encryption required: send STARTTLS first\r\n");
  // Mail for a local user needs no login, as for any receiving server.
  EXPECT_EQ(smtp.send("MAIL FROM:<a@b>\r\nRCPT TO:<bob@x>\r\nRSET\r\n"),
            "250 2.1.0 Sender OK\r\n250 2.1.5 Recipient OK\r\n250 2.0.0 OK\r\n");

  // MAIL is sent in the same piece as STARTTLS. Only the 220 may come back, since a command read
  // before the handshake must not be carried over into the encrypted dialogue.
  EXPECT_EQ(smtp.send("STARTTLS\r\nMAIL FROM:<a@b>\r\n"), "220 2.0.0 Ready to start TLS\r\n");
  EXPECT_EQ(smtp.last.then, Then::StartTls);
  // Stands in for the handshake: the transport calls this once TLS is up, and the session then
  // drops its earlier state.
  smtp.session.tls_started();
  // The pipelined MAIL came in the clear and is gone; the dialogue starts anew.
  EXPECT_EQ(smtp.send("MAIL FROM:<a@b>\r\n"), "503 5.5.1 Send EHLO or HELO first\r\n");
  const std::string after = smtp.send("EHLO c\r\n");
  // Under TLS, STARTTLS is no longer offered and AUTH is, the reverse of the first EHLO reply.
  EXPECT_EQ(after.find("STARTTLS"), std::string::npos);
  EXPECT_NE(after.find("250 AUTH PLAIN LOGIN\r\n"), std::string::npos);
  EXPECT_EQ(smtp.send("STARTTLS\r\n"), "503 5.5.1 TLS is already active\r\n");
  EXPECT_EQ(smtp.send("AUTH PLAIN " + base64_encode(std::string("\0bob\0secret", 11)) + "\r\n"),
            "235 2.7.0 Authentication successful\r\n");
  smtp.send("MAIL FROM:<a@b>\r\nRCPT TO:<bob@x>\r\nDATA\r\nx\r\n.\r\n");
  ASSERT_EQ(smtp.mailbox("bob").size(), 1u);
  // In the Received line the "S" after ESMTP stands for TLS and the "A" for a login, so both must
  // have been remembered up to the delivery.
  EXPECT_NE(smtp.mailbox("bob")[0].find("with ESMTPSA;"), std::string::npos);
}

// A fault in the body cannot be answered at once, because the client does not read a reply until
// it has sent the final dot. The session has to read on to that point and then give one refusal.
TEST(SmtpSessionTest, MessagesThatBreakTheRulesAreRefusedAtTheirEndAndNothingIsStored) {
  struct Case {
    const char* name;
    std::string body;  // up to and including the final dot line
    const char* reply;
  };
  // "LF dot LF" must not count as the end: servers that disagree about it could see two messages
  // where the sender sent one. The line of 999 comes to 1001 octets with its CR LF, past the size
  // limit too, yet the reply names the line length. The last row adds up to 602 + 602 = 1204
  // octets in lines that are short enough.
  const Case cases[] = {
      {"bare LF", "one\ntwo\r\n.\r\n",
       "550 5.6.0 A bare CR or LF in the message: lines must end with CR LF"},
      {"bare CR", "one\rtwo\r\n.\r\n",
       "550 5.6.0 A bare CR or LF in the message: lines must end with CR LF"},
      {"LF dot LF does not end it", "a\n.\nb\r\n.\r\n",
       "550 5.6.0 A bare CR or LF in the message: lines must end with CR LF"},
      {"line of 999", std::string(999, 'x') + "\r\n.\r\n",
       "550 5.6.0 A line of the message is longer than 998 octets"},
      {"over the size", std::string(600, 'x') + "\r\n" + std::string(600, 'y') + "\r\n.\r\n",
       "552 5.3.4 The message is larger than the limit of 1000 octets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Smtp smtp;
    smtp.open();
    smtp.send("DATA\r\n");
    EXPECT_EQ(smtp.send(c.body), std::string(c.reply) + "\r\n");
    // Checked after the final dot, when an accepted message would already be in the mailbox.
    EXPECT_TRUE(smtp.mailbox("bob").empty());
    // The session goes on with a fresh transaction.
    EXPECT_EQ(smtp.send("RCPT TO:<bob@x>\r\n"), "503 5.5.1 Send MAIL first\r\n");
  }
}

TEST(SmtpSessionTest, LimitsAtTheirEdge) {
  Smtp smtp;
  smtp.open();
  smtp.send("DATA\r\n");
  // 998 octets a line is allowed; the stored size counts the client's octets after unstuffing.
  const std::string line(998, 'x');
  // The first line counts 998 + 2 octets. The second is 998 on the wire but 997 once its leading
  // dot is removed, plus 2. That makes 1999: past 1000, but within the 2000 of the next session,
  // whose limit does not include the trace lines.
  EXPECT_EQ(smtp.send(line + "\r\n" + "." + std::string(997, 'y') + "\r\n.\r\n"),
            "552 5.3.4 The message is larger than the limit of 1000 octets\r\n");
  Smtp fits(true, 2000);
  fits.open();
  fits.send("DATA\r\n");
  EXPECT_EQ(fits.send(line + "\r\n" + "." + std::string(997, 'y') + "\r\n.\r\n"),
            "250 2.0.0 Message stored\r\n");

  Smtp commands;
  // The command limit includes the line end: 5 + 4089 + 2 = 4096 octets pass, and one more is
  // refused. The NOOP after the long line shows that reading picks up again at the next line.
  EXPECT_EQ(commands.send("NOOP " + std::string(4089, 'x') + "\r\n"), "250 2.0.0 OK\r\n");
  EXPECT_EQ(commands.send("NOOP " + std::string(4090, 'x') + "\r\nNOOP\r\n"),
            "500 5.5.2 Line too long (the limit is 4096 octets)\r\n250 2.0.0 OK\r\n");
}

// The text of an overlong line is thrown away as it comes, but a CR at its end has to be
// remembered until the LF arrives. Otherwise the line would seem to end in a bare LF and the reply
// would name the wrong fault.
TEST(SmtpSessionTest, AnOverlongLineWhoseCrAndLfComeApartStillEndsInCrlf) {
  Smtp smtp;
  smtp.open();
  smtp.send("DATA\r\n");
  EXPECT_EQ(smtp.send(std::string(1200, 'x') + "\r"), "");
  EXPECT_EQ(smtp.send("\n.\r\n"), "550 5.6.0 A line of the message is longer than 998 octets\r\n");
}

// bob@x and Bob@y are the same local user. The repeat is accepted like any recipient, but must not
// put a second copy in the mailbox.
TEST(SmtpSessionTest, OneCopyForEachRecipientAndNoneForARepeat) {
  Smtp smtp;
  smtp.send("EHLO c\r\nMAIL FROM:<a@b>\r\n");
  EXPECT_EQ(smtp.send("RCPT TO:<bob@x>\r\nRCPT TO:<Bob@y>\r\nRCPT TO:<alice@x>\r\n"),
            "250 2.1.5 Recipient OK\r\n250 2.1.5 Recipient OK\r\n250 2.1.5 Recipient OK\r\n");
  EXPECT_EQ(smtp.send("DATA\r\nhi\r\n.\r\n"),
            "354 End data with <CR><LF>.<CR><LF>\r\n250 2.0.0 Message stored\r\n");
  EXPECT_EQ(smtp.mailbox("bob").size(), 1u);
  EXPECT_EQ(smtp.mailbox("alice").size(), 1u);
}

// An exception from the store becomes a 451, and a code starting with 4 tells the client to keep
// the message and try again.
TEST(SmtpSessionTest, AStoreThatFailsGivesATemporaryRefusal) {
  // Declared before `smtp`, which keeps a reference to it.
  FailingStore failing;
  Smtp smtp(true, 1000, &failing);
  smtp.open();
  EXPECT_EQ(smtp.send("DATA\r\nhi\r\n.\r\n"),
            "354 End data with <CR><LF>.<CR><LF>\r\n"
            "451 4.3.0 The message could not be stored; try again later\r\n");
}

TEST(SmtpSessionTest, ARecipientWhoseMailboxCannotStoreIsRefusedAloneAtRcpt) {
  // prepare() is the session's question at RCPT whether a mailbox can take mail. Failing there
  // lets one recipient be refused by name, whereas a failure after DATA can only be answered for
  // the whole message.
  struct RefusingBob : MemoryStore {
    void prepare(const std::string& user) override {
      if (user == "bob") throw std::runtime_error("bob/new is not a directory");
    }
  } store;
  Smtp smtp(true, 1000, &store);
  smtp.send("EHLO c\r\nMAIL FROM:<a@b>\r\n");
  EXPECT_EQ(smtp.send("RCPT TO:<bob@x>\r\n"),
            "451 4.3.0 <bob@x>: the mailbox cannot take mail now; try again later\r\n");
  // The refusal of bob leaves the transaction open, so alice can still be added and gets her copy.
  EXPECT_EQ(smtp.send("RCPT TO:<alice@x>\r\n"), "250 2.1.5 Recipient OK\r\n");
  EXPECT_EQ(smtp.send("DATA\r\nhi\r\n.\r\n"),
            "354 End data with <CR><LF>.<CR><LF>\r\n250 2.0.0 Message stored\r\n");
  // Looks into the local store, since smtp.mailbox() reads the fixture's own.
  EXPECT_EQ(store.list("alice").size(), 1u);
  EXPECT_TRUE(store.list("bob").empty());
}

// Random sequences check the form of the replies and not their meaning: whatever comes in, what
// goes out must be well-formed SMTP lines.
TEST(SmtpSessionTest, PiecesOfCommandsInAnyOrderGetRepliesAndNeverMore) {
  const std::string pieces[] = {"EHLO c\r\n",
                                "MAIL FROM:<a@b>\r\n",
                                "RCPT TO:<bob@x>\r\n",
                                "DATA\r\n",
                                ".\r\n",
                                "..\r\n",
                                "\n",
                                "\r",
                                "AUTH LOGIN\r\n",
                                "AUTH PLAIN\r\n",
                                "Ym9i\r\n",
                                "*\r\n",
                                "STARTTLS\r\n",
                                "RSET\r\n",
                                std::string(5000, 'x'),
                                "\0",
                                "\xff"};
  // The seed is fixed, so a failing sequence comes back on every run.
  std::mt19937 random(20261221);
  // Each round plays at most 40 pieces to a new session and stops early once the session closes.
  // The message limit of 4000 lies below the 5000 octets of the long piece.
  for (int round = 0; round < 200; ++round) {
    Smtp smtp(true, 4000);
    for (int step = 0; step < 40 && smtp.last.then == Then::Read; ++step) {
      const std::string reply = smtp.send(pieces[random() % std::size(pieces)]);
      // Every reply line is a code, a separator and text, ending with CR LF.
      for (std::size_t at = 0; at < reply.size();) {
        const std::size_t end = reply.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << reply;
        // Three digits and a separator are the least a reply line can have, and this has to hold
        // before reply[at + 3] is read.
        ASSERT_GE(end - at, 4u) << reply;
        ASSERT_TRUE(reply[at + 3] == ' ' || reply[at + 3] == '-') << reply;
        at = end + 2;
      }
      // The session expects the handshake now. `last` is the fixture's copy of the state, so it is
      // set back to Read by hand or the loop would end here.
      if (smtp.last.then == Then::StartTls) {
        smtp.session.tls_started();
        smtp.last.then = Then::Read;
      }
    }
  }
}

// All the input arrives in one receive(), and each reply must come from a call of its own, so that
// a long pipeline does not pile up replies in memory.
TEST(SmtpSessionTest, PipelinedCommandsAreAnsweredOneACall) {
  Smtp smtp;
  std::string script = "EHLO c\r\n";
  for (int i = 0; i < 300; ++i) script += "NOOP\r\n";
  script += "MAIL FROM:<a@b>\r\nRCPT TO:<bob@x>\r\nDATA\r\none\r\ntwo\r\n.\r\nQUIT\r\n";
  // The EHLO reply has several lines but counts as one entry: 1 + 300 + 5 = 306 outputs in all.
  const std::vector<std::string> expected = [] {
    std::vector<std::string> replies = {
        "250-drop.test greets c\r\n250-SIZE 1000\r\n250-8BITMIME\r\n250-PIPELINING\r\n"
        "250-ENHANCEDSTATUSCODES\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n"};
    replies.insert(replies.end(), 300, "250 2.0.0 OK\r\n");
    for (const char* reply : {"250 2.1.0 Sender OK\r\n", "250 2.1.5 Recipient OK\r\n",
                              "354 End data with <CR><LF>.<CR><LF>\r\n",
                              "250 2.0.0 Message stored\r\n", "221 2.0.0 drop.test closing\r\n"}) {
      replies.push_back(reply);
    }
    return replies;
  }();
  std::vector<std::string> replies;
  // An empty output ends the loop, so the body lines "one" and "two", which have no reply, must
  // not show up as empty outputs before the 250.
  for (Output out = smtp.settled(smtp.session.receive(script)); !out.bytes.empty();
       out = smtp.settled(smtp.session.next())) {
    replies.push_back(out.bytes);
    if (out.then == Then::Close) break;
  }
  EXPECT_EQ(replies, expected);
  EXPECT_EQ(smtp.mailbox("bob").size(), 1u);
}

TEST(SmtpSessionTest, AfterAFailedLoginTheNextIsHeldBackThenChecked) {
  // The brake's clock stands still, so the delay asked for is exactly the first step of 1s and the
  // test does not depend on real time.
  LoginBrake brake({.first = 1s, .longest = 30s, .addresses = 10},
                   [] { return LoginBrake::Clock::time_point{}; });
  SessionSettings settings = Smtp::settings(true, 1000);
  settings.login_brake = &brake;
  settings.client = "127.0.0.1";
  // Built by hand because Smtp has no way to take a brake. The brake and the store are declared
  // before the session, which uses both.
  MemoryStore store;
  SmtpSession session(settings, test_users(), store);
  session.receive("EHLO c\r\n");
  EXPECT_EQ(test::settled(session,
                          session.receive("AUTH PLAIN " +
                                          base64_encode(std::string("\0bob\0guess", 10)) + "\r\n"),
                          store)
                .bytes,
            "535 5.7.8 Authentication credentials invalid\r\n");
  // Gives the user name along with the command, so the next line is already the password.
  session.receive("AUTH LOGIN " + base64_encode("bob") + "\r\n");
  // The login is put off without a reply, and the NOOP behind it must wait too, or the replies
  // would come out of order.
  const Output held = session.receive(base64_encode("secret") + "\r\nNOOP\r\n");
  EXPECT_EQ(held.bytes, "");
  EXPECT_EQ(held.then, Then::Wait);
  EXPECT_EQ(held.wait, 1s);
  // Calling next() after the wait takes up the login that was held; the client need not send the
  // password again.
  EXPECT_EQ(test::settled(session, session.next(), store).bytes,
            "235 2.7.0 Authentication successful\r\n");
  EXPECT_EQ(session.next().bytes, "250 2.0.0 OK\r\n");
}

TEST(SmtpSessionTest, AnIdleClientIsToldAndClosed) {
  Smtp smtp;
  // The transport measures the idle time and reports it here; the session only supplies the last
  // words and asks for the close.
  const Output out = smtp.session.timed_out();
  EXPECT_EQ(out.bytes, "421 4.4.2 drop.test idle for too long, closing\r\n");
  EXPECT_EQ(out.then, Then::Close);
}

// The sender address holds a C1 control character and a right-to-left override, which could change
// how a terminal shows the log. Its literal is split before "2J" because the compiler would
// otherwise read the 2 as one more hex digit of \x9b.
TEST(SmtpSessionTest, TheLogShowsTheSendersControlCharactersEscaped) {
  std::vector<std::string> logged;
  SessionSettings settings = Smtp::settings(true, 1000);
  // The line is only a view, so it is copied into the vector.
  settings.log = [&](std::string_view line) { logged.emplace_back(line); };
  MemoryStore store;
  SmtpSession session(settings, test_users(), store);
  // One reply a call: every command of the script is answered before the log is read.
  for (Output out = test::settled(
           session,
           session.receive(
               "EHLO client.test\r\nMAIL FROM:<\xc2\x9b"
               "2J\xe2\x80\xae@client.test>\r\nRCPT TO:<bob@drop.test>\r\nDATA\r\nhi\r\n.\r\n"),
           store);
       !out.bytes.empty(); out = test::settled(session, session.next(), store)) {
  }
  // The whole dialogue writes one log line, for the stored message.
  ASSERT_EQ(logged.size(), 1u);
  // The 143 octets are those stored: 139 of trace lines, with the sender at its raw 19 octets, and
  // 4 for "hi" and its CR LF. The escaping affects only the log line.
  EXPECT_EQ(logged[0],
            "smtp [127.0.0.1]: stored a message from <\\xC2\\x9B2J\\xE2\\x80\\xAE@client.test> for "
            "bob (143 octets)");
}

}  // namespace
}  // namespace plx::maildrop
