// parlix-chat's flow as a user meets it, through the parlix-maildrop program: each mail failure
// ends with a hint or is tried again, an old or already answered invitation is never acted on,
// and a caller the user does not know is asked about or turned down, and then never connected
// to. Each test runs in a network namespace of its own.
#include <algorithm>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "apps/tests/chat_fixture.h"
#include "apps/tests/process.h"
#include "testing/net/private_network.h"

namespace plx {
namespace {

using namespace std::chrono_literals;

// Bob is the side that waits on the mailbox, Ann the side that calls by mail. The ports are fixed
// (2525, 1110 and the chat's 4900), so each test goes on only when in_private_network() returns
// true.
struct ChatFlowTest : test::ChatFixture {
  // The drop on loopback with ann and bob.
  void start_drop() {
    // Each add_user runs to its exit before the drop starts, so both mailboxes exist when the
    // first client logs in.
    add_user("ann", "ann-pw");
    add_user("bob", "bob-pw");
    drop = std::make_unique<test::Process>(drop_command("127.0.0.1"));
    ASSERT_TRUE(drop->wait_for("POP3", 20s)) << drop->output();
  }
  // `extra` goes after the fixed options. The password travels in the environment, which leaves
  // standard input free for the conversation and for the answer to the y/n question.
  std::unique_ptr<test::Process> wait(std::vector<std::string> extra,
                                      test::Process::Input input = test::Process::Input::pipe) {
    std::vector<std::string> args = {PARLIX_CHAT, "wait", "--pop",     "pop3://127.0.0.1:1110",
                                     "--user",    "bob",  "--ca-file", certificate()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> env = environment("bob");
    env.push_back("PARLIX_PASSWORD=bob-pw");
    return std::make_unique<test::Process>(args, env, input);
  }
  std::unique_ptr<test::Process> call() {
    return std::make_unique<test::Process>(
        std::vector<std::string>{PARLIX_CHAT, "call", "bob@localhost", "--from", "ann@localhost",
                                 "--smtp", "smtp://127.0.0.1:2525", "--ca-file", certificate(),
                                 "--local-ip", "127.0.0.1"},
        environment("ann"));
  }

  // Bob waits, on a pipe or a terminal, until his first check is done; then Ann calls.
  void bob_waits_then_ann_calls(std::vector<std::string> extra,
                                test::Process::Input input = test::Process::Input::pipe) {
    // The order matters: Bob must have found the mailbox empty before Ann calls. Otherwise her
    // invitation could count as older than his wait and be passed over, as
    // AnInvitationFromBeforeTheWait... shows.
    bob = wait(std::move(extra), input);
    ASSERT_TRUE(bob->wait_for("no mail arrived in the last 15 min", 30s)) << bob->output();
    ann = call();
  }
  // A few more checks of Bob's mailbox: he never connects, nor does Ann hear of him.
  void expect_never_connected() {
    // That something does not happen can only be shown by giving it time: 8 s, then the whole
    // output so far is searched. Both `bob` and `ann` must have been started.
    std::this_thread::sleep_for(8s);
    EXPECT_EQ(bob->output().find("connecting to the caller"), std::string::npos) << bob->output();
    EXPECT_EQ(ann->output().find("connected"), std::string::npos) << ann->output();
  }

  // Destroyed in reverse order, ann, bob, drop, and before the ChatFixture base, so the process
  // objects are gone when the directory is removed.
  std::unique_ptr<test::Process> drop, bob, ann;
};

// Runs the rows of a table one after the other against a single drop; each row is a command line,
// the texts it must show and how it must end.
TEST_F(ChatFlowTest, EachMailFailureIsShownWithAHintAndEndsOrIsTriedAgain) {
  if (!test::in_private_network()) return;
  start_drop();
  const std::string ca = certificate();
  // Gives the arguments and the environment of a `wait`; the password has a default because only
  // one row needs a wrong one.
  const auto waiting = [&](std::vector<std::string> args, std::string password = "bob-pw") {
    args.insert(args.begin(), "wait");
    return std::make_pair(args, std::vector<std::string>{"PARLIX_PASSWORD=" + password});
  };
  // As `waiting`, for a `call`: the recipient and the common options come first, then what the row
  // adds.
  const auto calling = [&](std::string whom, std::vector<std::string> args,
                           std::vector<std::string> env = {}) {
    std::vector<std::string> all = {"call",      whom, "--from",     "ann@localhost",
                                    "--ca-file", ca,   "--local-ip", "127.0.0.1"};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_pair(all, env);
  };
  // `exit` is the expected exit code, or -2 for a program that must still be running. -1 would not
  // do as the mark: wait_exit gives it for a process killed by a signal.
  struct Row {
    const char* name;
    std::pair<std::vector<std::string>, std::vector<std::string>> run;
    std::vector<std::string> shows;
    int exit;
  };
  // The drop listens on 1110 and 2525, so 1111 and 2526 have no listener and refuse the
  // connection. The name under .invalid can never resolve, as that domain is reserved. Rows that
  // could be tried again pass --retry-for 0 to end at once; the second row leaves it out to see
  // the pauses grow from 5 s to 10 s.
  const Row kRows[] = {
      {"wait: refused, not tried again",
       waiting({"--pop", "pop3://127.0.0.1:1111", "--user", "bob", "--retry-for", "0"}),
       {"-- 127.0.0.1: could not connect: Connection refused",
        "!! the mailbox could not be checked", "** is the server running",
        "!! giving up: --retry-for 0 tries nothing again"},
       1},
      {"wait: refused, tried again",
       waiting({"--pop", "pop3://127.0.0.1:1111", "--user", "bob"}),
       {"!! the mailbox could not be checked", ".. next try in 5 s, the 2nd",
        ".. checking the mailbox again", ".. next try in 10 s, the 3rd"},
       -2},
      {"wait: wrong password",
       waiting({"--pop", "pop3://127.0.0.1:1110", "--user", "bob", "--ca-file", ca}, "wrong"),
       {"the server refused the login", "** check --user and the password"},
       1},
      {"wait: unknown user",
       waiting({"--pop", "pop3://127.0.0.1:1110", "--user", "nobody", "--ca-file", ca}),
       {"the server refused the login", "** check --user"},
       1},
      {"wait: no --ca-file",
       waiting({"--pop", "pop3://127.0.0.1:1110", "--user", "bob"}),
       {"certificate verify failed", "** for a private server give its CA with `--ca-file`"},
       1},
      {"wait: no scheme",
       waiting({"--pop", "127.0.0.1:1110", "--user", "bob", "--ca-file", ca}),
       {"TLS failed",
        "** `127.0.0.1:1110` without a scheme means TLS from the first byte; for "
        "STARTTLS write `pop3://127.0.0.1:1110`"},
       1},
      {"wait: unknown server",
       waiting({"--pop", "pop3://nosuch.invalid", "--user", "bob", "--retry-for", "0"}),
       {"nosuch.invalid: could not find the server", "!! the mailbox could not be checked"},
       1},
      {"call: refused",
       calling("bob@localhost", {"--smtp", "smtp://127.0.0.1:2526", "--retry-for", "0"}),
       {"could not connect: Connection refused", "!! the invitation did not go out",
        ".. no longer listening: nobody was invited"},
       1},
      {"call: unknown recipient",
       calling("carol@localhost", {"--smtp", "smtp://127.0.0.1:2525"}),
       {"the server refused the recipient", "** check the address you call",
        ".. no longer listening: nobody was invited"},
       1},
      {"call: wrong SMTP password",
       calling("bob@localhost", {"--smtp", "smtp://127.0.0.1:2525", "--smtp-user", "ann"},
               {"PARLIX_SMTP_PASSWORD=wrong"}),
       {"the server refused the login", "** check --smtp-user",
        ".. no longer listening: nobody was invited"},
       1},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = row.run.first;
    args.insert(args.begin(), PARLIX_CHAT);
    // A user name of its own keeps these runs away from the settings of ann and bob; the rows
    // share it, one after the other.
    std::vector<std::string> env = environment("flow");
    env.insert(env.end(), row.run.second.begin(), row.run.second.end());
    test::Process p(args, env);
    for (const std::string& text : row.shows)
      EXPECT_TRUE(p.wait_for(text, 30s)) << text << "\n" << p.output();
    if (row.exit == -2) {
      // With a limit of 0 s, wait_exit only looks: nullopt means the program has not ended.
      EXPECT_EQ(p.wait_exit(0s), std::nullopt) << p.output();
    } else {
      EXPECT_EQ(p.wait_exit(30s), row.exit) << p.output();
    }
    // The caller never said it waited for an answer to an invitation that did not go out.
    EXPECT_EQ(p.output().find("waitnig for response"), std::string::npos) << p.output();
  }
}

// Ann calls before Bob waits, the reverse of bob_waits_then_ann_calls, so her invitation is
// already in the mailbox when his wait begins.
TEST_F(ChatFlowTest, AnInvitationFromBeforeTheWaitIsNotActedOnUnlessSinceTakesItIn) {
  if (!test::in_private_network()) return;
  start_drop();
  ann = call();
  ASSERT_TRUE(ann->wait_for("-- waitnig for response...", 30s)) << ann->output();
  ASSERT_TRUE(ann->wait_for(".. the invitation went out to bob@localhost; waiting", 5s));
  // Past the few seconds a server's clock may lag.
  std::this_thread::sleep_for(7s);
  // --yes lets callers in without asking, so the invitation's age is the one thing left that can
  // keep Bob from connecting.
  bob = wait({"--yes"});
  ASSERT_TRUE(bob->wait_for("an older invitation (ann@localhost, calling from 127.0.0.1", 30s))
      << bob->output();
  // More passes over the mailbox: it is said once and never acted on.
  expect_never_connected();
  // Counts lines that contain the text, not occurrences within a line.
  const auto count = [](test::Process& p, const std::string& text) {
    const std::vector<std::string> lines = p.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  // Two or more passes prove that Bob came across the same mail again; without that, the single
  // notice checked next would prove nothing.
  EXPECT_GE(count(*bob, ".. message 1 of 1: an invitation"), 2) << bob->output();
  EXPECT_EQ(count(*bob, "an older invitation"), 1) << bob->output();
  EXPECT_EQ(bob->output().find("letting in"), std::string::npos) << bob->output();
  // The first waiter goes before the next starts, as both use bob's state directory and mailbox.
  bob.reset();

  // A wait that takes in the last minutes connects.
  auto bob_since = wait({"--since", "2", "--yes"});
  // Ann is still the same process, listening since the start. Her invitation is at least 15 s old
  // by now (7 s + 8 s of sleep), which --since 2 still covers.
  converse(*ann, *bob_since);
}

TEST_F(ChatFlowTest, AnInvitationAnsweredOnceIsNeverActedOnAgain) {
  if (!test::in_private_network()) return;
  start_drop();
  // The sender is named in advance, so Bob can let her in although his input is a pipe and nobody
  // can be asked.
  bob = wait({"--accept-from", "ann@localhost"});
  ASSERT_TRUE(bob->wait_for("no mail arrived in the last 15 min", 30s)) << bob->output();
  ann = call();
  converse(*ann, *bob);
  EXPECT_TRUE(
      bob->wait_for("letting in ann@localhost, calling from 127.0.0.1 (a sender you "
                    "accept)",
                    0s));

  // A second wait at once, taking in the last minutes: the invitation is still in the mailbox.
  auto again = wait({"--since", "10", "--yes"});
  // Seeing the invitation read is what gives the checks below their meaning: the mail is there,
  // within --since 10, and --yes would let it in. What the first wait left in bob's state
  // directory is all that sets this run apart.
  ASSERT_TRUE(again->wait_for(".. message 1 of 1: an invitation", 30s)) << again->output();
  std::this_thread::sleep_for(8s);
  EXPECT_EQ(again->output().find("letting in"), std::string::npos) << again->output();
  // Ann has exited by now, so a waiter that did act on the invitation would fail to reach her and
  // say so.
  EXPECT_EQ(again->output().find("could not connect"), std::string::npos) << again->output();
  EXPECT_EQ(again->wait_exit(0s), std::nullopt) << "still waiting\n" << again->output();
}

TEST_F(ChatFlowTest, AWaiterThatCannotReachTheCallerSaysWhereAndWhy) {
  if (!test::in_private_network()) return;
  start_drop();
  ann = call();
  ASSERT_TRUE(ann->wait_for("-- waitnig for response...", 30s)) << ann->output();
  // SIGKILL cannot be caught, so Ann vanishes without a word while her invitation stays in the
  // mailbox. Waiting for her exit makes sure the port is closed before Bob tries it.
  ann->signal(SIGKILL);
  ASSERT_EQ(ann->wait_exit(10s), -1);
  // The invitation is older than this wait, so --since is needed for Bob to act on it at all.
  bob = wait({"--since", "5", "--yes"});
  EXPECT_TRUE(
      bob->wait_for("!! could not connect to the caller at 127.0.0.1 port 4900: nobody "
                    "listens there any more; the caller has likely stopped waiting",
                    60s))
      << bob->output();
  // A caller that cannot be reached ends the wait with 1, unlike a caller turned down, after which
  // Bob keeps waiting.
  EXPECT_EQ(bob->wait_exit(30s), 1) << bob->output();
}

TEST_F(ChatFlowTest, AnUnknownCallerIsTurnedDownOffATerminal) {
  if (!test::in_private_network()) return;
  start_drop();
  // No --yes, no --accept-from and a pipe for input: nothing lets Ann in, and there is nobody to
  // ask.
  bob_waits_then_ann_calls({});
  ASSERT_TRUE(
      bob->wait_for("!! turned down an invitation from ann@localhost, calling from "
                    "127.0.0.1: there is no terminal to ask you on",
                    60s))
      << bob->output();
  // The hint is a line of its own after the refusal: it may come a moment later.
  EXPECT_TRUE(bob->wait_for("** to let a sender in without asking, add it with --accept-from", 10s))
      << bob->output();
  // The invitation stays unanswered on Ann's side too: her output must not show a connection
  // either.
  expect_never_connected();
  EXPECT_EQ(bob->wait_exit(0s), std::nullopt) << "still waiting for another call";
}

TEST_F(ChatFlowTest, OnATerminalTheUserIsAskedAndACallTurnedDownIsNeverConnectedTo) {
  if (!test::in_private_network()) return;
  start_drop();
  // Same options as in the test before; only the kind of input differs, and that alone turns the
  // refusal into a question.
  bob_waits_then_ann_calls({}, test::Process::Input::terminal);
  ASSERT_TRUE(bob->wait_for("** invitation from ann@localhost, calling from 127.0.0.1", 60s))
      << bob->output();
  // The question is the terminal's prompt, drawn after the line that shows the call.
  ASSERT_TRUE(
      bob->wait_for("connect? [y/n] (anyone can write any name into a mail's From line", 10s))
      << bob->output();
  // Written only once the question is on the screen, so that it is taken as the answer to it.
  bob->write("n\n");
  ASSERT_TRUE(
      bob->wait_for(".. turned down ann@localhost, calling from 127.0.0.1; still waiting", 10s))
      << bob->output();
  expect_never_connected();
}

TEST_F(ChatFlowTest, OnATerminalACallLetInByTheUserConnects) {
  if (!test::in_private_network()) return;
  start_drop();
  bob_waits_then_ann_calls({}, test::Process::Input::terminal);
  ASSERT_TRUE(bob->wait_for("connect? [y/n]", 60s)) << bob->output();
  bob->write("y\n");
  // The reason in brackets tells the ways in apart: "(your answer)" here, "(a sender you accept)"
  // for --accept-from.
  ASSERT_TRUE(
      bob->wait_for(".. letting in ann@localhost, calling from 127.0.0.1 (your answer)", 10s))
      << bob->output();
  // After the answer the same terminal input carries Bob's chat lines, so this also checks that
  // the prompt gives way to the conversation.
  converse(*ann, *bob);
}

}  // namespace
}  // namespace plx
