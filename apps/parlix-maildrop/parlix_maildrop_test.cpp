// parlix-maildrop as a program: its command line, add-user, and a run on ports the system
// picks, stopped by SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "command_line.h"
#include "testing/maildrop/raw_client.h"
#include "testing/maildrop/test_directory.h"

namespace plx::maildrop {
namespace {

using test::TestDirectory;

// What one finished run left behind; the two output streams are merged in the order they were
// written.
struct Result {
  int status;
  std::string output;  // standard output and standard error
};

// Runs the program through the shell with `arguments` (already quoted) and `input` on its
// standard input.
Result run(const std::string& arguments, const std::string& input = "") {
  // printf's %b expands escapes, so an input written as "secret\\n" in C++ reaches the program as
  // the word and a line feed. The program stands last in the pipeline, so the shell's exit status
  // is the program's own. The input is put in single quotes and so must not contain one.
  const std::string command =
      "printf '%b' '" + input + "' | " + PARLIX_MAILDROP_PROGRAM + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(MailDropProgramTest, HelpVersionAndBadArguments) {
  for (const char* asked : {"--help", "-h"}) {
    const Result help = run(asked);
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the start, so this checks that the output begins
    // with the usage line.
    EXPECT_EQ(help.output.rfind("Usage: parlix-maildrop [OPTIONS]", 0), 0u) << help.output;
    for (const char* text : {"--max-connections-per-address N", "add-user", "NOTIFY_SOCKET"}) {
      EXPECT_NE(help.output.find(text), std::string::npos) << text;
    }
  }
  const Result add_user_help = run("add-user --help");
  EXPECT_EQ(add_user_help.status, 0);
  EXPECT_EQ(add_user_help.output.rfind("Usage: parlix-maildrop add-user NAME", 0), 0u)
      << add_user_help.output;
  const Result version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "parlix-maildrop " PARLIX_VERSION "\n");
  struct Case {
    const char* arguments;
    const char* first_line;
  };
  // Each case takes a different path to its message: some come from hostio unchanged, "70000" is
  // refused by number(), "--listen" after add-user has its message reworded, and "serve" and
  // "carol" are leftover words.
  const Case cases[] = {
      {"--bogus", "parlix-maildrop: unknown option --bogus"},
      {"-x", "parlix-maildrop: unknown option -x"},
      {"--in-memory=no", "parlix-maildrop: option --in-memory takes no value"},
      {"serve", "parlix-maildrop: unexpected argument \"serve\""},
      {"--smtp-port 70000",
       "parlix-maildrop: --smtp-port needs a number from 0 to 65535, not \"70000\""},
      {"--pop3-port", "parlix-maildrop: option --pop3-port needs a value"},
      {"add-user",
       "parlix-maildrop: add-user needs the user's name: parlix-maildrop add-user NAME"},
      {"add-user bob --listen 0.0.0.0",
       "parlix-maildrop: add-user takes only --directory and --users, not \"--listen\""},
      {"add-user bob carol", "parlix-maildrop: unexpected argument \"carol\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = run(c.arguments);
    EXPECT_EQ(r.status, 2);
    // The whole output is compared, so nothing may be printed besides the error and the pointer to
    // the help.
    EXPECT_EQ(r.output,
              std::string(c.first_line) + "\nparlix-maildrop: see parlix-maildrop --help\n");
  }
}

// Calls the parser directly, with the home directories as arguments, so the result does not depend
// on the environment of the test.
TEST(MailDropProgramTest, CommandLineDefaultsAndChoices) {
  const app::CommandLine defaults = app::parse_command_line({}, "/home/u", "");
  EXPECT_EQ(defaults.action, app::CommandLine::Action::Run);
  EXPECT_EQ(defaults.directory, "/home/u/.local/share/parlix-maildrop");
  EXPECT_EQ(defaults.options.directory, defaults.directory);
  EXPECT_EQ(defaults.users_file, defaults.directory + "/users");
  EXPECT_EQ(defaults.options.listen_address, "127.0.0.1");
  EXPECT_EQ(defaults.options.smtp_port, 2525);
  EXPECT_EQ(defaults.options.pop3_port, 1110);
  EXPECT_EQ(defaults.options.smtps_port, 4465);
  EXPECT_EQ(defaults.options.pop3s_port, 1995);
  // With both set, the data directory wins over the home directory.
  EXPECT_EQ(app::parse_command_line({}, "/home/u", "/data").directory, "/data/parlix-maildrop");

  // Both home directories are empty here, which is accepted because --directory makes them
  // unnecessary.
  const app::CommandLine chosen = app::parse_command_line(
      {"--directory", "/d", "--smtp-port", "0", "--smtps-port", "off", "--in-memory",
       "--idle-timeout", "30", "--max-message-size", "1000", "--certificate-name", "drop.lan"},
      "", "");
  // Port 0 and "off" must stay distinct: the first is a listener on a port the system picks, the
  // second is no listener.
  EXPECT_EQ(chosen.options.smtp_port, 0);
  EXPECT_EQ(chosen.options.smtps_port, std::nullopt);
  EXPECT_EQ(chosen.options.directory, "");  // in memory
  EXPECT_EQ(chosen.options.idle_timeout, std::chrono::seconds(30));
  EXPECT_EQ(chosen.options.max_message_size, 1000u);
  EXPECT_EQ(chosen.options.certificate_names, std::vector<std::string>{"drop.lan"});
  EXPECT_THROW(app::parse_command_line({}, "", ""), MailDropError);  // no home, no directory

  // Every value differs from the default named in the help, so an option that reached the wrong
  // field, or none, would show up below.
  const Options limits =
      app::parse_command_line(
          {"--line-timeout", "5", "--handshake-timeout", "3", "--max-connections", "20",
           "--max-connections-per-address", "2", "--login-delay", "2", "--max-login-delay", "60",
           "--login-delay-addresses", "100"},
          "/home/u", "")
          .options;
  EXPECT_EQ(limits.line_timeout, std::chrono::seconds(5));
  EXPECT_EQ(limits.handshake_timeout, std::chrono::seconds(3));
  EXPECT_EQ(limits.max_connections, 20u);
  EXPECT_EQ(limits.max_connections_per_address, 2u);
  EXPECT_EQ(limits.login_delay, std::chrono::seconds(2));
  EXPECT_EQ(limits.max_login_delay, std::chrono::seconds(60));
  EXPECT_EQ(limits.login_delay_addresses, 100u);
}

TEST(MailDropProgramTest, AddUserReadsThePasswordFromStandardInput) {
  TestDirectory dir;
  const std::string drop = dir.path() + "/drop";
  // The directory does not exist yet, so this also covers its creation by add-user; the mode check
  // below depends on that. The name is given as "Bob" and must come out in lower case.
  const Result added = run("add-user Bob --directory " + drop, "secret\\n");
  EXPECT_EQ(added.status, 0) << added.output;
  EXPECT_EQ(added.output, "parlix-maildrop: added bob to " + drop +
                              "/users; a running drop takes it up at its next connection\n");
  const std::string users = TestDirectory::read(drop + "/users");
  // The stored field starts with $y$, the crypt prefix of a yescrypt hash, and the password itself
  // must not appear anywhere in the file.
  EXPECT_EQ(users.rfind("bob:$y$", 0), 0u) << users;
  EXPECT_EQ(users.find("secret"), std::string::npos);
  EXPECT_EQ(TestDirectory::mode(drop + "/users"), 0600);
  EXPECT_EQ(TestDirectory::mode(drop), 0700);

  // The same user again takes the other branch of the message, because the table read before the
  // change already holds the name.
  const Result changed = run("add-user bob --directory " + drop, "other\\n");
  EXPECT_EQ(changed.output, "parlix-maildrop: changed the password of bob in " + drop +
                                "/users; a running drop takes it up at its next connection\n");
  EXPECT_EQ(run("add-user a/b --directory " + drop, "x\\n").output,
            "parlix-maildrop: bad user name \"a/b\": use 1 to 64 of A-Z a-z 0-9 . _ - "
            "(not starting with a dot)\n");
  // With empty input printf writes nothing and the program meets the end of input at once. The
  // status is 1 and not 2, since the arguments themselves were right.
  const Result empty = run("add-user carol --directory " + drop, "");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.output, "parlix-maildrop: no password on standard input\n");
}

// The program running in the background, its standard output read line by line; `environment`
// (NAME=VALUE) is added to the test's.
class Running {
 public:
  // Starts the program with only its standard output going into the pipe; its standard error stays
  // that of the test.
  explicit Running(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment = {}) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      // putenv keeps the pointer and does not copy the string. That is enough here, as the child's
      // copy of `environment` lasts until execv replaces the process.
      for (const std::string& e : environment) ::putenv(const_cast<char*>(e.c_str()));
      // execv wants an array of plain char pointers that ends in a null pointer, with the
      // program's own name first. It does not change the strings, so casting the const away is
      // harmless.
      std::vector<char*> argv = {const_cast<char*>(PARLIX_MAILDROP_PROGRAM)};
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(PARLIX_MAILDROP_PROGRAM, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end has been closed just before. While it stayed open, line() would wait
    // forever after the program's exit instead of seeing the end of output.
    output_ = ::fdopen(out[0], "r");
  }
  // Kills a program that is still running, for instance when a failed assertion left the test
  // early, and reaps it so that no zombie remains.
  ~Running() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ != nullptr) std::fclose(output_);
  }
  // The next line of output without its line end; empty at the end of output.
  std::string line() {
    // An empty line and the end of output look the same to the caller. A line of more than 1023
    // characters would come back in pieces.
    char buffer[1024];
    if (std::fgets(buffer, sizeof buffer, output_) == nullptr) return "";
    std::string text = buffer;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // Sends SIGTERM and returns the exit status.
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The process has been reaped and its number may be used again, so the destructor must not
    // send a signal to it.
    pid_ = -1;
    // If SIGTERM had ended the program by its default action this would be -1, so a status of 0
    // shows that the program caught the signal and left by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
};

// The port in a start line such as "parlix-maildrop: SMTP on 127.0.0.1:2525 (STARTTLS)", or 0
// when the line has another shape.
std::uint16_t port_in(const std::string& line, const std::string& name, const std::string& how) {
  // For the SMTP example above, the head is 35 characters long and the tail " (STARTTLS)" is 11,
  // so of the 50 characters the 4 in between, "2525", are the port.
  const std::string head = "parlix-maildrop: " + name + " on 127.0.0.1:";
  const std::string tail = " (" + how + ")";
  // The length is checked before the tail is compared: it makes sure that something stands between
  // head and tail, and that the position given to compare does not wrap below zero.
  if (line.rfind(head, 0) != 0 || line.size() <= head.size() + tail.size() ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
    ADD_FAILURE() << "not a " << name << " line: " << line;
    return 0;
  }
  return static_cast<std::uint16_t>(
      std::stoi(line.substr(head.size(), line.size() - head.size() - tail.size())));
}

TEST(MailDropProgramTest, RunsOnPortsTheSystemPicksUntilSigterm) {
  TestDirectory dir;
  const std::string drop = dir.path() + "/drop";
  ASSERT_EQ(run("add-user bob --directory " + drop, "secret\\n").status, 0);
  // Port 0 keeps the test from clashing with other programs on fixed ports; the real numbers are
  // read from the start lines. SMTPS is off, so it must have no line among them.
  Running program({"--directory", drop, "--smtp-port", "0", "--pop3-port", "0", "--smtps-port",
                   "off", "--pop3s-port", "0", "--host-name", "drop.test", "--quiet"});
  std::vector<std::string> lines;
  // An empty string also ends the loop, so a program that dies before it is ready fails the count
  // below instead of hanging the test.
  for (std::string l = program.line(); !l.empty() && l != "parlix-maildrop: ready";
       l = program.line()) {
    lines.push_back(l);
  }
  // Three listeners, the mailboxes, the users and the certificate. It is an ASSERT because the
  // lines are indexed next.
  ASSERT_EQ(lines.size(), 6u);
  const auto smtp_port = port_in(lines[0], "SMTP", "STARTTLS");
  const auto pop3_port = port_in(lines[1], "POP3", "STLS");
  EXPECT_NE(port_in(lines[2], "POP3S", "TLS"), 0);
  EXPECT_EQ(lines[3], "parlix-maildrop: mailboxes in " + drop + "/mail (one Maildir per user)");
  EXPECT_EQ(lines[4], "parlix-maildrop: users: bob");
  EXPECT_EQ(lines[5], "parlix-maildrop: certificate: " + drop +
                          "/tls/cert.pem (made now); clients elsewhere trust it as their CA file");

  test::RawClient smtp("127.0.0.1", smtp_port);
  EXPECT_EQ(smtp.line(), "220 drop.test ESMTP parlix mail drop");
  smtp.smtp("EHLO client.test");
  EXPECT_EQ(test::deliver(smtp, "bob@drop.test", "hello\r\n"), "250 2.0.0 Message stored");
  test::RawClient pop("127.0.0.1", pop3_port);
  pop.line();
  EXPECT_EQ(pop.pop("STLS"), "+OK begin TLS negotiation");
  // The certificate the drop has just made is read from its file and handed to the client, the way
  // the start line tells clients to trust it.
  pop.start_tls(TestDirectory::read(drop + "/tls/cert.pem"));
  pop.pop("USER bob");
  // The first 23 characters end right after "messages ", so the size that follows is not checked.
  EXPECT_EQ(pop.pop("PASS secret").substr(0, 23), "+OK bob has 1 messages ");

  // A user added while it runs can log in from the next connection on.
  ASSERT_EQ(run("add-user carol --directory " + drop, "two\\n").status, 0);
  test::RawClient carol("127.0.0.1", pop3_port);
  carol.line();
  carol.pop("USER carol");
  EXPECT_EQ(carol.pop("PASS two"), "+OK carol has 0 messages (0 octets)");

  // The program has exited before the last line is read. What it wrote stays in the pipe, so
  // "stopped" can still be fetched afterwards.
  EXPECT_EQ(program.stop(), 0);
  EXPECT_EQ(program.line(), "parlix-maildrop: stopped");
}

// A datagram socket such as systemd's notification socket, at `path`.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the copy leaves out its last byte, so the path is terminated
    // by a zero even when it fills the field.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  ~NotifySocket() { ::close(fd_); }
  // The next datagram, or "" when none comes within 30 s.
  std::string next() {
    pollfd p{fd_, POLLIN, 0};
    // poll returns 0 on a timeout and -1 on an error, and both give "". On a datagram socket one
    // recv takes one message, so two notifications cannot run together.
    if (::poll(&p, 1, 30000) != 1) return "";
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }

 private:
  int fd_ = -1;
};

TEST(MailDropProgramTest, TellsTheServiceManagerOnceItsPortsAreOpen) {
  TestDirectory dir;
  // Bound before the program starts, so that its first notification finds a receiver.
  NotifySocket manager(dir.path() + "/notify");
  // Only SMTP is left on, so the first line of output is the SMTP line that is read for the port
  // below.
  Running program({"--in-memory", "--directory", dir.path() + "/drop", "--smtp-port", "0",
                   "--pop3-port", "off", "--smtps-port", "off", "--pop3s-port", "off", "--quiet"},
                  {"NOTIFY_SOCKET=" + dir.path() + "/notify"});
  EXPECT_EQ(manager.next(), "READY=1");
  // By then the port is open: its start line was written before.
  test::RawClient smtp("127.0.0.1", port_in(program.line(), "SMTP", "STARTTLS"));
  EXPECT_EQ(smtp.line().substr(0, 4), "220 ");
  EXPECT_EQ(program.stop(), 0);
  // Sent before the program exited; the datagram waits in this socket, so it can be read after
  // stop() has returned.
  EXPECT_EQ(manager.next(), "STOPPING=1");
}

}  // namespace
}  // namespace plx::maildrop
