// parlix-console as a program: a script on standard input, one line per result or event on
// standard output, events from the loop between the commands.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/tests/process.h"
#include "testing/net/private_network.h"
#include "testing/net/socket_probe.h"
#include "testing/net/test_loop.h"

namespace plx {
namespace {

using ::testing::ElementsAre;

// Gives the whole script and then the end of the input, and returns the finished lines of output.
// A wrong exit code fails the test but the lines are still returned and compared.
std::vector<std::string> run_script(const std::string& script, std::vector<std::string> args = {}) {
  args.insert(args.begin(), PARLIX_CONSOLE);
  test::Process console(args);
  // A script larger than the pipe makes this write block until the console reads on. That cannot
  // lock up, because Process drains the output on a thread of its own meanwhile.
  console.write(script);
  console.close_input();
  EXPECT_EQ(console.wait_exit(), 0) << console.output();
  return console.lines();
}

TEST(ConsoleProgram, RunsAScriptToItsEndAndExits0) {
  // Seven lines give five results: the comment and the wait print nothing. &H68030005 is
  // 1745027077 in decimal, so both queries name the same property. The error does not end the
  // script. The expected text is cut after \xB6 because a C++ hex escape would take the following
  // "b" as one more digit.
  EXPECT_THAT(
      run_script("QUSERNAME = \"b\\u00f6b\"\n"
                 "? #&H68030005\n"
                 "? #1745027077\n"
                 "qcsendmessage \"x\", 1\n"
                 "' a comment\n"
                 "wait 50\n"
                 "qusername = \"last line without a line end\""),
      ElementsAre("ok",
                  "= \"b\xC3\xB6"
                  "b\"",
                  "= \"b\xC3\xB6"
                  "b\"",
                  "error 450: Wrong number of arguments or invalid property assignment", "ok"));
  // quit prints nothing and the query after it never runs, so there is no line at all.
  EXPECT_THAT(run_script("quit\n? qusername\n"), ElementsAre());
}

TEST(ConsoleProgram, ALineOverTheLimitIsOneErrorAndNoPartOfItRuns) {
  // Cut into pieces, the tail of the comment would run as a command of its own.
  const std::string comment = "'" + std::string((1 << 20) - 1, ' ') + "qusername = \"injected\"";
  // The apostrophe and 1048575 spaces fill the limit of 1048576 bytes exactly, so the command
  // would begin right at a cut. The empty qusername shows that it did not run. The second long
  // line has no line end and must give the same single error.
  EXPECT_THAT(
      run_script(comment + "\n? qusername\n" + comment),
      ElementsAre("error 5: cannot read a line longer than 1048576 bytes: it is skipped", "= \"\"",
                  "error 5: cannot read a line longer than 1048576 bytes: it is skipped"));
}

TEST(ConsoleProgram, HelpVersionAndBadOptions) {
  for (const char* asked : {"--help", "-h"}) {
    test::Process help({PARLIX_CONSOLE, asked});
    // After wait_exit() the output is complete, so the waits below find their text at once or not
    // at all.
    EXPECT_EQ(help.wait_exit(), 0);
    EXPECT_TRUE(help.wait_for("--ca-file FILE"));
    EXPECT_TRUE(help.wait_for("CA certificates"));
  }
  test::Process version({PARLIX_CONSOLE, "--version"});
  EXPECT_EQ(version.wait_exit(), 0);
  EXPECT_TRUE(version.wait_for("parlix-console "));
  test::Process word({PARLIX_CONSOLE, "quit"});
  EXPECT_EQ(word.wait_exit(), 2);
  EXPECT_TRUE(word.wait_for("unexpected argument quit (commands come on standard input)"));
  test::Process bad({PARLIX_CONSOLE, "--colour"});
  EXPECT_EQ(bad.wait_exit(), 2);
  EXPECT_TRUE(bad.wait_for("parlix-console: unknown option --colour"));
  test::Process bad_ip({PARLIX_CONSOLE, "--local-ip", "nowhere"});
  // The option itself is known and its value is refused as a property value, hence 1 where the
  // unknown words and options above give 2.
  EXPECT_EQ(bad_ip.wait_exit(), 1);
  EXPECT_TRUE(bad_ip.wait_for("Invalid property value"));
}

// A directory of the test's own, removed with everything in it.
struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/parlix-console-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string file(const char* name) const { return path + "/" + name; }
  std::string path;
};

// A file that is missing reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ConsoleProgram, SavesLoadsAndSizesThroughTheContainer) {
  TempDir dir;
  const std::string form = dir.file("form.toml");
  EXPECT_THAT(run_script("qpassword = \"secret\"\n"
                         "qusername = \"b\\u00f6b \\ud83d\\ude00\"\n"
                         "BackColor = &H8000000D\n"
                         "Enabled = True\n"
                         "BorderStyle = 1\n"
                         "Font = Font(\"Arial\", 12, Bold)\n"
                         "save " +
                         form +
                         "\n"
                         "qusername = \"changed\"\n"
                         "load " +
                         form +
                         "\n"
                         "? qusername\n? backcolor\n? ENABLED\n? #&H68030007\n? Font\n"
                         "? qpassword\n"
                         "size 5000 7000\n"
                         "size 100.5 200\n"
                         "design " +
                         dir.file("page.html") +
                         "\n"
                         "load " +
                         dir.file("missing.toml") +
                         "\n"
                         "? qusername\n"),
              ElementsAre("ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok",
                          "= \"b\xC3\xB6"
                          "b \xF0\x9F\x98\x80\"",
                          "= -2147483635", "= True", "= 1", "= Font(\"Arial\", 12, Bold)", "= \"\"",
                          "= 4215 6315", "= 100.5 200", "ok", ::testing::StartsWith("error 53: "),
                          "= \"b\xC3\xB6"
                          "b \xF0\x9F\x98\x80\""));
  const std::string saved = read_file(form);
  EXPECT_EQ(saved.find("secret"), std::string::npos) << saved;
  // Shows that the form was really written, without which the check for the password would pass on
  // an empty string.
  EXPECT_NE(saved.find("qusername"), std::string::npos) << saved;
  EXPECT_NE(read_file(dir.file("page.html")).find(">PARLIX<"), std::string::npos);

  // Started from the saved form.
  EXPECT_THAT(run_script("? qusername\n", {"--form", form}), ElementsAre("= \"b\xC3\xB6"
                                                                         "b \xF0\x9F\x98\x80\""));
  // A damaged form is refused at the start, and named.
  std::ofstream(dir.file("bad.toml")) << "[[control]]\nname = 3\n";
  test::Process bad({PARLIX_CONSOLE, "--form", dir.file("bad.toml")});
  // The input is still open here, so the exit comes from the refused form and not from the end of
  // a script.
  EXPECT_EQ(bad.wait_exit(), 1);
  EXPECT_TRUE(bad.wait_for("bad.toml")) << bad.output();
}

// In a network namespace of its own, where port 4900 is free: the console listens, a plain
// TCP peer calls and writes, and the events print while the console waits.
TEST(ConsoleProgram, EventsPrintBetweenCommandsAsTheyHappen) {
  if (!test::in_private_network()) return;
  test::Process console({PARLIX_CONSOLE, "--local-ip", "127.0.0.1"});
  // The input stays open, unlike in run_script(), so the console sits waiting for a command while
  // the events arrive.
  console.write("qconnect\n");
  // The caller may connect only after this "ok", when the console has taken the command to listen.
  ASSERT_TRUE(console.wait_for("ok")) << console.output();
  asio::io_context io;
  test::RawPeer caller(io, 4900);
  // This wait goes by the event's name alone; the full texts and their order are compared at the
  // end.
  ASSERT_TRUE(console.wait_for("event qconnecttostatus")) << console.output();
  caller.write("h\xC3\xA9llo \xF0\x9F\x98\x80\n");
  // Only after this event are more commands sent, so their two "ok" lines come last in the output.
  ASSERT_TRUE(console.wait_for("event qmessagereceived")) << console.output();
  console.write("qcsendmessage \"back \\ud83d\\ude00\"\nconnectorclose\nquit\n");
  caller.start_reading();
  // The caller's socket lives on this io_context, and nothing is received unless the loop is run
  // here.
  EXPECT_TRUE(test::run_until(io, [&] { return caller.ended; }));
  // The text arrives without a line end added to it.
  EXPECT_EQ(caller.received, "back \xF0\x9F\x98\x80");
  EXPECT_EQ(console.wait_exit(), 0);
  // The line feed the caller sent shows as the two characters \n, which keeps the event on one
  // line. The quit adds no line.
  EXPECT_THAT(
      console.lines(),
      ElementsAre("ok",
                  // No SMTP server was set: the real sender says so, and the listener goes on.
                  "event qconnecttostatus(\"the SMTP server is not set\")",
                  "event qconnecttostatus(\"a connection established with the person you "
                  "are trying to call\")",
                  "link Winsock11: plain link: the conversation is not encrypted",
                  "event qmessagereceived(\"h\xC3\xA9llo \xF0\x9F\x98\x80\\n\")", "ok", "ok"));
}

}  // namespace
}  // namespace plx
