/*
 * Runs a private Dovecot and Postfix through an external script and then works on their files
 * directly. start() checks the programs, picks ports and runs the script's start command; the
 * object it returns owns the working directory, and its destructor runs the stop command. Messages
 * do not go through SMTP here: they are written as Maildir files under that directory, while the
 * login count and the file names are read back from the log and the folders. A failed start comes
 * back as null with a text, not as an exception.
 */
#include "testing/mail/real_mail_servers.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace plx::test {
namespace {

// Ports the system reports free now; all four are held at once so that they differ.
std::vector<std::uint16_t> free_ports(int count) {
  asio::io_context io;
  std::vector<asio::ip::tcp::acceptor> held;
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < count; ++i) {
    // Port 0 lets the system choose. The acceptor stays open in `held`, so a later round cannot be
    // given the same port.
    held.emplace_back(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    ports.push_back(held.back().local_endpoint().port());
  }
  // The acceptors close on return, which frees the ports for the servers to bind.
  return ports;
}

// A file that cannot be opened gives an empty string, so start() can quote logs that were not
// written. Of 2000 bytes it keeps the last 1500, from offset 500 on.
std::string tail_of(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  return text.size() > 1500 ? text.substr(text.size() - 1500) : text;
}

// The command goes through the shell, which the redirections and the `command -v` of the callers
// rely on.
bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

bool installed(const char* program) {
  return run(std::string("command -v ") + program + " >/dev/null 2>&1");
}

}  // namespace

std::unique_ptr<RealMailServers> RealMailServers::start(std::string& why, const OAuth& oauth,
                                                        const std::string& password_hash) {
  for (const char* program : {"dovecot", "postfix", "openssl"}) {
    // (IMAP needs Dovecot's imap binary too: without it Dovecot does not start, and says so.)
    if (!installed(program)) {
      why = std::string(program) + " is not installed (./run test installs it)";
      return nullptr;
    }
  }
  // The constructor is private, so std::make_unique cannot reach it. From here on an early return
  // destroys the object, and with it runs the script's stop command, also after a start that
  // failed halfway.
  std::unique_ptr<RealMailServers> servers(new RealMailServers());
  servers->dir_ = std::string(PARLIX_TEST_WORK_DIR) + "/mail-servers-" + std::to_string(getpid());
  // Six ports go to the servers; the seventh is passed as the introspection port when `oauth`
  // names none.
  const auto ports = free_ports(7);
  servers->pop3_ = ports[0];
  servers->pop3s_ = ports[1];
  servers->auth_ = ports[2];
  servers->smtp_ = ports[3];
  servers->imap_ = ports[4];
  servers->imaps_ = ports[5];
  // The mechanisms and the password stand in single quotes: the blank between two mechanisms must
  // not split the argument, and the shell must not expand the "$" signs of a crypt hash. The
  // output goes beside the directory, not into it, so the directory need not exist yet.
  const std::string command =
      std::string(PARLIX_MAIL_SERVERS_SCRIPT) + " start " + servers->dir_ + " " +
      std::to_string(ports[0]) + " " + std::to_string(ports[1]) + " " + std::to_string(ports[2]) +
      " " + std::to_string(ports[3]) + " " + std::to_string(ports[4]) + " " +
      std::to_string(ports[5]) + " " +
      std::to_string(oauth.introspection_port != 0 ? oauth.introspection_port : ports[6]) + " '" +
      oauth.mechanisms + "' '" +
      (password_hash.empty() ? std::string("{PLAIN}") + kPassword : "{CRYPT}" + password_hash) +
      "' >" + servers->dir_ + ".out 2>&1";
  if (!run(command)) {
    // The logs are read before the return, because the destructor deletes them if the stop
    // succeeds.
    why = "Dovecot and Postfix did not start: " + tail_of(servers->dir_ + ".out") +
          "\n--- dovecot.log\n" + tail_of(servers->dir_ + "/dovecot.log") + "\n--- postfix.log\n" +
          tail_of(servers->dir_ + "/postfix.log");
    return nullptr;
  }
  return servers;
}

RealMailServers::~RealMailServers() {
  const std::string command =
      std::string(PARLIX_MAIL_SERVERS_SCRIPT) + " stop " + dir_ + " >/dev/null 2>&1";
  // What is left behind after a failure to stop tells why; otherwise it goes.
  if (run(command)) run("rm -rf " + dir_ + " " + dir_ + ".out");
}

void RealMailServers::deliver(const std::string& user, const std::string& message) {
  // Maildir: written in tmp/, then moved into new/; names that sort in delivery order.
  const std::string base = dir_ + "/mail/" + user + "/Maildir/";
  // deliver_old() uses the same counter, so no two files of this object share a number. The first
  // message delivered this way is 1700000001.P<pid>Q1.test.
  const int n = ++delivered_;
  const std::string name = std::to_string(1700000000 + n) + ".P" + std::to_string(getpid()) + "Q" +
                           std::to_string(n) + ".test";
  {
    // The inner block closes the stream, so the whole text is written out before the file is
    // moved.
    std::ofstream out(base + "tmp/" + name, std::ios::binary);
    out << message;
  }
  // The owner is changed while the file is still in tmp/, before it can be seen in new/.
  run("chown nobody:nogroup " + base + "tmp/" + name);
  std::rename((base + "tmp/" + name).c_str(), (base + "new/" + name).c_str());
}

void RealMailServers::deliver_old(const std::string& user, int count,
                                  std::chrono::system_clock::duration age) {
  const std::string base = dir_ + "/mail/" + user + "/Maildir/";
  const struct passwd* nobody = getpwnam("nobody");
  for (int k = 0; k < count; ++k) {
    // Later messages are younger: with an age of 60 minutes, message 0 is 60 minutes old and
    // message 5 is 55.
    const auto when = std::chrono::system_clock::now() - age + std::chrono::minutes(k);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&seconds));
    const int n = ++delivered_;
    // The smaller base makes these names sort before those of deliver(), whichever was called
    // first.
    const std::string name = std::to_string(1600000000 + n) + ".P" + std::to_string(getpid()) +
                             "Q" + std::to_string(n) + ".old";
    {
      std::ofstream out(base + "tmp/" + name, std::ios::binary);
      out << "From: someone@parlix.test\r\nDate: " << date << "\r\nSubject: old " << k
          << "\r\n\r\nan old message\r\n";
    }
    if (nobody) chown((base + "tmp/" + name).c_str(), nobody->pw_uid, nobody->pw_gid);
    // Access and modification time are both set, and before the move, since a rename keeps the
    // modification time.
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    utimes((base + "tmp/" + name).c_str(), times);
    // In cur/ a Maildir name carries its flags after ":2,"; none follow, so the message counts as
    // not seen.
    std::rename((base + "tmp/" + name).c_str(), (base + "cur/" + name + ":2,").c_str());
  }
}

int RealMailServers::logins(const std::string& protocol, const std::string& method) const {
  std::ifstream in(dir_ + "/dovecot.log");
  const std::string sign = protocol + "-login: Info: Login: ";
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    // The comparison adds 1 or 0. The comma after the method keeps a name from matching a longer
    // one that begins with it. Without a log file the count is 0.
    count += line.find(sign) != std::string::npos &&
             (method.empty() || line.find("method=" + method + ",") != std::string::npos);
  }
  return count;
}

std::vector<std::string> RealMailServers::mailbox_files(const std::string& user) const {
  std::vector<std::string> names;
  for (const char* sub : {"new", "cur"}) {
    const std::filesystem::path folder = dir_ + "/mail/" + user + "/Maildir/" + sub;
    std::error_code ec;
    // With `ec` a folder that cannot be opened gives an empty range instead of an exception. The
    // order within a folder is whatever the system returns.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      names.push_back(std::string(sub) + "/" + entry.path().filename().string());
    }
  }
  return names;
}

}  // namespace plx::test
