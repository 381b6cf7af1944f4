// The POP3 dialogue without a socket: bytes in, replies out.
#include <gtest/gtest.h>

#include "mail/base64.h"
#include "maildrop/login_brake.h"
#include "maildrop/memory_store.h"
#include "maildrop/pop3_session.h"
#include "testing/maildrop/settled.h"

namespace plx::maildrop {
namespace {

using namespace std::chrono_literals;
using Then = Output::Then;

// Static because a session keeps a reference to the table, which therefore has to outlive every
// session in the tests.
const UserTable& test_users() {
  static const UserTable users = [] {
    UserTable t;
    t.add("bob", "secret");
    return t;
  }();
  return users;
}

// Stands in for the transport around one session: it takes the greeting at once, feeds bytes in
// and collects the replies. The loopback default allows a login without TLS.
struct Pop3 {
  Pop3(MemoryStore& mailboxes, MailboxLocks& locks, bool loopback = true)
      : store(mailboxes), session(settings(loopback), test_users(), mailboxes, locks) {
    greeting = session.greeting().bytes;
  }
  // No login brake is set here, so a login after a failed one is checked without a wait; the test
  // of the brake sets its own.
  static SessionSettings settings(bool loopback) {
    SessionSettings s;
    s.host_name = "drop.test";
    s.peer_address = loopback ? "127.0.0.1" : "10.0.0.2";
    s.peer_loopback = loopback;
    s.tls_available = true;
    return s;
  }
  // Every answer to what has come, as the transport takes them: one a call.
  std::string send(std::string_view bytes) {
    // A login comes back as Work first; settled() carries it through to the reply, so the tests
    // see just the final answer.
    last = settled(session.receive(bytes));
    std::string answers = last.bytes;
    // An empty reply means that no whole command is left. Any action other than Read also ends the
    // loop, which leaves it in `last` for the test to look at.
    while (last.then == Then::Read && !last.bytes.empty()) {
      last = settled(session.next());
      answers += last.bytes;
    }
    return answers;
  }
  Output settled(Output out) { return test::settled(session, std::move(out), store); }
  MemoryStore& store;
  Pop3Session session;
  std::string greeting;
  Output last;
};

struct Pop3Test : ::testing::Test {
  void SetUp() override {
    // This message has 23 octets and the next has 31, which gives the 54 seen in the replies
    // below. The second has lines that start with a dot, to exercise the stuffing.
    store.deliver({"bob"}, "Subject: one\r\n\r\nfirst\r\n");
    store.deliver({"bob"}, "Subject: two\r\n\r\n.dot\r\n..\r\nend\r\n");
  }
  MemoryStore store;
  MailboxLocks locks;
};

TEST_F(Pop3Test, LogInListAndRetrieveDotStuffed) {
  Pop3 pop(store, locks);
  EXPECT_EQ(pop.greeting, "+OK drop.test POP3 mail drop ready\r\n");
  EXPECT_EQ(pop.send("CAPA\r\n"),
            "+OK capability list follows\r\nTOP\r\nUIDL\r\nRESP-CODES\r\nPIPELINING\r\n"
            "USER\r\nSASL PLAIN\r\nSTLS\r\nIMPLEMENTATION parlix-maildrop\r\n.\r\n");
  EXPECT_EQ(pop.send("USER bob\r\nPASS secret\r\n"),
            "+OK send PASS\r\n+OK bob has 2 messages (54 octets)\r\n");
  EXPECT_EQ(pop.send("STAT\r\n"), "+OK 2 54\r\n");
  EXPECT_EQ(pop.send("LIST\r\n"), "+OK\r\n1 23\r\n2 31\r\n.\r\n");
  EXPECT_EQ(pop.send("LIST 2\r\n"), "+OK 2 31\r\n");
  EXPECT_EQ(pop.send("UIDL\r\n"),
            "+OK\r\n1 m00000000000000000001\r\n2 m00000000000000000002\r\n.\r\n");
  // Each line that starts with a dot gains one: ".dot" goes out as "..dot" and ".." as "...". The
  // 31 octets in the status line are counted before that.
  EXPECT_EQ(pop.send("RETR 2\r\n"),
            "+OK 31 octets\r\nSubject: two\r\n\r\n..dot\r\n...\r\nend\r\n.\r\n");
  // One line of the body follows the header and the blank line, and the size is still that of the
  // whole message.
  EXPECT_EQ(pop.send("TOP 2 1\r\n"), "+OK 31 octets\r\nSubject: two\r\n\r\n..dot\r\n.\r\n");
  EXPECT_EQ(pop.send("NOOP\r\nQUIT\r\n"), "+OK\r\n+OK drop.test signing off\r\n");
  EXPECT_EQ(pop.last.then, Then::Close);
  // Nothing was marked by DELE, so QUIT leaves both messages in place.
  EXPECT_EQ(store.list("bob").size(), 2u);
}

TEST_F(Pop3Test, RepliesToOneCommand) {
  // The length is given because the text holds NULs, at which a plain C string would end: 1 + 3 +
  // 1 + 6 = 11.
  const std::string plain = base64_encode(std::string("\0bob\0secret", 11));
  // `before` carries its own line ends, since it may hold several commands or none; the loop adds
  // CRLF to `line` and `reply`.
  struct Case {
    const char* name;
    std::string before;
    std::string line;
    std::string reply;
  };
  // The overlong case is 5 + 4090 = 4095 characters, and with its CRLF 4097 octets, one above the
  // limit. Replies of several lines leave out the last CRLF, which the loop adds.
  const Case cases[] = {
      {"STAT before login", "", "STAT", "-ERR log in first"},
      {"PASS without USER", "", "PASS secret", "-ERR send USER first"},
      {"unknown user looks like any", "", "USER nobody", "+OK send PASS"},
      {"unknown user", "USER nobody\r\n", "PASS secret", "-ERR [AUTH] wrong user name or password"},
      {"wrong password", "USER bob\r\n", "PASS guess", "-ERR [AUTH] wrong user name or password"},
      {"user in capitals", "USER BOB\r\n", "pass secret", "+OK bob has 2 messages (54 octets)"},
      {"AUTH PLAIN initial", "", "AUTH PLAIN " + plain, "+OK bob has 2 messages (54 octets)"},
      {"AUTH PLAIN continued", "AUTH PLAIN\r\n", plain, "+OK bob has 2 messages (54 octets)"},
      {"AUTH cancelled", "AUTH PLAIN\r\n", "*", "-ERR authentication cancelled"},
      {"AUTH other mechanism", "", "AUTH LOGIN", "-ERR unknown mechanism; use PLAIN"},
      {"AUTH garbage", "", "AUTH PLAIN %%%%", "-ERR malformed PLAIN response"},
      {"unknown command", "", "XYZZY", "-ERR unknown command"},
      {"message 0", "USER bob\r\nPASS secret\r\n", "RETR 0", "-ERR no such message"},
      {"message 3", "USER bob\r\nPASS secret\r\n", "LIST 3", "-ERR no such message"},
      {"not a number", "USER bob\r\nPASS secret\r\n", "RETR one", "-ERR no such message"},
      {"RETR without number", "USER bob\r\nPASS secret\r\n", "RETR", "-ERR syntax: RETR message"},
      {"TOP without lines", "USER bob\r\nPASS secret\r\n", "TOP 1",
       "-ERR syntax: TOP message lines"},
      {"TOP of 0 lines", "USER bob\r\nPASS secret\r\n", "TOP 1 0",
       "+OK 23 octets\r\nSubject: one\r\n\r\n."},
      {"USER when logged in", "USER bob\r\nPASS secret\r\n", "USER bob", "-ERR already logged in"},
      {"deleted message", "USER bob\r\nPASS secret\r\nDELE 1\r\n", "RETR 1",
       "-ERR message 1 is deleted"},
      {"deleted not counted", "USER bob\r\nPASS secret\r\nDELE 1\r\n", "STAT", "+OK 1 31"},
      {"RSET undeletes", "USER bob\r\nPASS secret\r\nDELE 1\r\nRSET\r\n", "STAT", "+OK 2 54"},
      {"too long", "", "NOOP " + std::string(4090, 'x'),
       "-ERR line too long (the limit is 4096 octets)"},
      {"CAPA when logged in", "USER bob\r\nPASS secret\r\n", "CAPA",
       "+OK capability list follows\r\nTOP\r\nUIDL\r\nRESP-CODES\r\nPIPELINING\r\n"
       "IMPLEMENTATION parlix-maildrop\r\n."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Locks and session are new for each case, while the store is shared. That works because no
    // case sends QUIT, so a DELE in one case does not change the 2 messages the next one sees.
    MailboxLocks fresh;
    Pop3 pop(store, fresh);
    pop.send(c.before);
    EXPECT_EQ(pop.send(c.line + "\r\n"), c.reply + "\r\n");
    // None of these replies ends the session, not even a refused login, because a single failure
    // is below the limit.
    EXPECT_EQ(pop.last.then, Then::Read);
  }
}

TEST_F(Pop3Test, DeleteTakesEffectAtQuitOnly) {
  {
    // The inner scope destroys the session without a QUIT. Its destructor has to free the mailbox,
    // or the second login below, which uses the same locks, would be refused.
    Pop3 pop(store, locks);
    pop.send("USER bob\r\nPASS secret\r\n");
    EXPECT_EQ(pop.send("DELE 1\r\n"), "+OK message 1 deleted\r\n");
    EXPECT_EQ(store.list("bob").size(), 2u);
  }  // the connection ends without QUIT: nothing is removed
  EXPECT_EQ(store.list("bob").size(), 2u);
  Pop3 pop(store, locks);
  pop.send("USER bob\r\nPASS secret\r\nDELE 1\r\nQUIT\r\n");
  ASSERT_EQ(store.list("bob").size(), 1u);
  // What remains is the second message with its text as delivered: the dots are stuffed in the
  // replies, not in the store.
  EXPECT_EQ(store.read("bob", store.list("bob")[0].key),
            "Subject: two\r\n\r\n.dot\r\n..\r\nend\r\n");
}

TEST_F(Pop3Test, AMailboxIsOpenInOneSessionAtATime) {
  // Held by pointer so that the test can end this session while the second one lives on.
  auto first = std::make_unique<Pop3>(store, locks);
  first->send("USER bob\r\nPASS secret\r\n");
  Pop3 second(store, locks);
  EXPECT_EQ(second.send("USER bob\r\nPASS secret\r\n"),
            "+OK send PASS\r\n-ERR [IN-USE] the mailbox is open in another session\r\n");
  // Destroying the first session releases its lock. The second was refused the mailbox but stays
  // open, and logs in by sending USER and PASS again.
  first.reset();
  EXPECT_EQ(second.send("USER bob\r\nPASS secret\r\n"),
            "+OK send PASS\r\n+OK bob has 2 messages (54 octets)\r\n");
}

TEST_F(Pop3Test, AnEmptyMailbox) {
  // The user exists in the table but has no box in this store, which lists as no messages and not
  // as an error. LIST and UIDL still send the closing dot line.
  MemoryStore empty;
  Pop3 pop(empty, locks);
  EXPECT_EQ(pop.send("USER bob\r\nPASS secret\r\nSTAT\r\nLIST\r\nUIDL\r\nRETR 1\r\n"),
            "+OK send PASS\r\n+OK bob has 0 messages (0 octets)\r\n+OK 0 0\r\n+OK\r\n.\r\n"
            "+OK\r\n.\r\n-ERR no such message\r\n");
}

TEST_F(Pop3Test, ThreeFailedLoginsCloseTheSession) {
  Pop3 pop(store, locks);
  // The third failure closes the session, so the NOOP behind it gets no reply. USER is repeated
  // because each PASS uses up the name.
  EXPECT_EQ(pop.send("USER bob\r\nPASS a\r\nUSER bob\r\nPASS b\r\nUSER bob\r\nPASS c\r\nNOOP\r\n"),
            "+OK send PASS\r\n-ERR [AUTH] wrong user name or password\r\n"
            "+OK send PASS\r\n-ERR [AUTH] wrong user name or password\r\n"
            "+OK send PASS\r\n-ERR [AUTH] too many failed logins, closing\r\n");
  EXPECT_EQ(pop.last.then, Then::Close);
}

TEST_F(Pop3Test, AwayFromLoopbackLoginWaitsForTls) {
  Pop3 pop(store, locks, /*loopback=*/false);
  // Without TLS and away from loopback, USER and SASL PLAIN are missing from the list and STLS is
  // offered.
  EXPECT_EQ(pop.send("CAPA\r\n"),
            "+OK capability list follows\r\nTOP\r\nUIDL\r\nRESP-CODES\r\nPIPELINING\r\n"
            "STLS\r\nIMPLEMENTATION parlix-maildrop\r\n.\r\n");
  // AUTH PLAIN is refused before it starts an exchange, so the STLS sent next is read as a command
  // and not as a response.
  for (const char* line : {"USER bob\r\n", "PASS secret\r\n", "AUTH PLAIN\r\n"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(pop.send(line), "-ERR [AUTH] TLS first: send STLS, then log in\r\n");
  }
  EXPECT_EQ(pop.send("STLS\r\nUSER bob\r\n"), "+OK begin TLS negotiation\r\n");
  EXPECT_EQ(pop.last.then, Then::StartTls);
  // Plays the transport's part after the handshake; until this call the session treats the
  // connection as plain text.
  pop.session.tls_started();
  // The pipelined USER came in the clear and is gone.
  EXPECT_EQ(pop.send("PASS secret\r\n"), "-ERR send USER first\r\n");
  EXPECT_EQ(pop.send("STLS\r\n"), "-ERR TLS is already active\r\n");
  EXPECT_EQ(pop.send("USER bob\r\nPASS secret\r\n"),
            "+OK send PASS\r\n+OK bob has 2 messages (54 octets)\r\n");
}

// A client that pipelines many RETR gets one answer a call: the session holds what came and
// reads the message for the next answer only when asked for it.
TEST_F(Pop3Test, PipelinedCommandsAreAnsweredOneACall) {
  // Counts the reads, to show that a message is fetched when its answer is due and not when its
  // command arrives.
  struct CountingStore : MemoryStore {
    std::string read(const std::string& user, const std::string& key) override {
      ++reads;
      return MemoryStore::read(user, key);
    }
    int reads = 0;
  } counting;
  // The size is 16 octets of header and blank line, 102400 of text and 2 of line end: 102418.
  counting.deliver({"bob"}, "Subject: big\r\n\r\n" + std::string(100 * 1024, 'x') + "\r\n");
  Pop3 pop(counting, locks);
  pop.send("USER bob\r\nPASS secret\r\n");
  std::string commands;
  for (int i = 0; i < 400; ++i) commands += "RETR 1\r\n";
  // There are 401 RETR in all: 400, then NOOP, then one more that is left for the end of the test.
  Output out = pop.session.receive(commands + "NOOP\r\nRETR 1\r\n");
  const std::string one = out.bytes;
  ASSERT_EQ(one.rfind("+OK 102418 octets\r\n", 0), 0u);
  EXPECT_EQ(one.size(), 19u + 102418 + 3);  // status, message, terminating dot line
  // One message was read although 401 commands to retrieve it are waiting.
  EXPECT_EQ(counting.reads, 1);
  for (int i = 1; i < 400; ++i) {
    out = pop.session.next();
    ASSERT_EQ(out.bytes, one) << i;
    ASSERT_EQ(counting.reads, i + 1);
  }
  EXPECT_EQ(pop.session.next().bytes, "+OK\r\n");
  // A command whose end has not come yet waits for it.
  out = pop.session.receive("STA");
  // This is the answer to the RETR that stood behind the NOOP: receive() answers the oldest
  // command waiting, not the bytes just added.
  EXPECT_EQ(out.bytes.size(), one.size());
  out = pop.session.next();
  EXPECT_EQ(out.bytes, "");
  EXPECT_EQ(out.then, Then::Read);
  EXPECT_TRUE(pop.session.progress().partial);
  // The two pieces join into one STAT, which shows that the unfinished "STA" was kept across
  // calls.
  EXPECT_EQ(pop.session.receive("T\r\n").bytes, "+OK 1 102418\r\n");
  EXPECT_FALSE(pop.session.progress().partial);
}

// A login after a failed one waits, then it is checked when the transport asks for it; the
// commands after it wait their turn.
TEST_F(Pop3Test, AfterAFailedLoginTheNextIsHeldBackThenChecked) {
  // The clock stands still, so the wait is exactly the first step of 1s. It is the call to next()
  // that releases the held login, not the passing of time.
  LoginBrake brake({.first = 1s, .longest = 30s, .addresses = 10},
                   [] { return LoginBrake::Clock::time_point{}; });
  SessionSettings settings = Pop3::settings(true);
  settings.login_brake = &brake;
  settings.client = "127.0.0.1";
  Pop3Session session(settings, test_users(), store, locks);
  session.receive("USER bob\r\n");
  EXPECT_EQ(test::settled(session, session.receive("PASS guess\r\n"), store).bytes,
            "-ERR [AUTH] wrong user name or password\r\n");
  session.receive("USER bob\r\n");
  // PASS is held back and STAT stays in the buffer behind it; neither is answered yet.
  const Output held = session.receive("PASS secret\r\nSTAT\r\n");
  EXPECT_EQ(held.bytes, "");
  EXPECT_EQ(held.then, Then::Wait);
  EXPECT_EQ(held.wait, 1s);
  EXPECT_EQ(test::settled(session, session.next(), store).bytes,
            "+OK bob has 2 messages (54 octets)\r\n");
  // STAT is answered after the login it was pipelined with, and so finds the mailbox open.
  EXPECT_EQ(session.next().bytes, "+OK 2 54\r\n");
}

// A name that is no user is refused as a wrong password is, after the same work: a check of the
// password against a hash, the user's or a dummy of the same cost.
TEST_F(Pop3Test, ANameThatIsNoUserGoesThroughTheCheckOfAWrongPassword) {
  // `hash` is what the password is to be checked against: the user's own hash for bob, the dummy
  // for a name that is not in the table.
  struct Case {
    const char* name;
    std::string login;
    std::string hash;
  };
  const Case cases[] = {
      {"wrong password", "USER bob\r\nPASS guess\r\n", test_users().hash_of("bob")},
      {"no such user", "USER carol\r\nPASS guess\r\n", dummy_password_hash()},
      {"not a user name", "USER ../x\r\nPASS guess\r\n", dummy_password_hash()},
      {"no such user by AUTH PLAIN",
       "AUTH PLAIN " + base64_encode(std::string("\0carol\0guess", 12)) + "\r\n",
       dummy_password_hash()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pop3Session session(Pop3::settings(true), test_users(), store, locks);
    Output out = session.receive(c.login);
    // With USER and PASS the first call answers USER, and the check comes with the next call. AUTH
    // PLAIN carries the whole login in one line, so its first call already returns Work.
    if (out.then == Then::Read) out = session.next();  // after the answer to USER
    ASSERT_EQ(out.then, Then::Work);
    const auto* check = std::get_if<PasswordCheck>(&*out.work);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->password, "guess");
    EXPECT_EQ(check->hash, c.hash);
    EXPECT_EQ(session.finished(perform(*out.work, store)).bytes,
              "-ERR [AUTH] wrong user name or password\r\n");
  }
  // Whatever the check says, a name that is no user does not get in.
  Pop3Session session(Pop3::settings(true), test_users(), store, locks);
  session.receive("USER carol\r\n");
  ASSERT_EQ(session.next().then, Then::Read);
  ASSERT_EQ(session.receive("PASS x\r\n").then, Then::Work);
  // The result is made up to say that the password matched. The session must still refuse, because
  // it noted when it handed out the check that carol is no user.
  EXPECT_EQ(session.finished({.ok = true, .error = {}}).bytes,
            "-ERR [AUTH] wrong user name or password\r\n");
}

TEST_F(Pop3Test, AnIdleClientIsToldAndClosed) {
  Pop3 pop(store, locks);
  // No part of a line has come, so the reply speaks of an idle client and not of a line that took
  // too long.
  const Output out = pop.session.timed_out();
  EXPECT_EQ(out.bytes, "-ERR idle for too long, closing\r\n");
  EXPECT_EQ(out.then, Then::Close);
}

}  // namespace
}  // namespace plx::maildrop
