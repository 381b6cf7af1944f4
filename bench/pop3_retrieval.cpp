/*
 * Times the fetch of one large message from a local POP3S server in two ways, through the mailbox
 * component and through a spawned curl, and turns the results into a figure. pop3_retrieval starts
 * the server, delivers the message once and runs both fetches in turn on each round, so that both
 * meet the same mailbox. A failure in either fetch is thrown and no figure comes out.
 */
#include "bench/pop3_retrieval.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "components/asio_component_factory.h"
#include "platform/text.h"
#include "testing/call_log.h"
#include "testing/fake_components.h"
#include "testing/mail/real_mail_servers.h"
#include "testing/manual_clock.h"

namespace plx::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMessageBytes = 10 << 20;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// curl started directly, without a shell, so that only its own start and retrieval count.
double curl_seconds(const test::RealMailServers& servers) {
  const std::string ca_file = servers.ca_file();
  const std::string login =
      std::string(test::RealMailServers::kBob) + ":" + test::RealMailServers::kPassword;
  const std::string url = "pop3s://127.0.0.1:" + std::to_string(servers.pop3s_port()) + "/1";
  std::vector<std::string> words = {"curl", "-s",  "-f", "--cacert", ca_file,
                                    "-u",   login, url,  "-o",       "/dev/null"};
  // posix_spawnp wants a null-ended array of mutable char pointers. They point into `words`, which
  // must stay alive and unchanged until the spawn.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("POP3 retrieval: curl cannot be started");
  }
  int status = 0;
  // A signal can interrupt the wait. Without the retry, status would still be 0 and read as a
  // successful exit.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const double took = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("POP3 retrieval: curl failed");
  }
  return took;
}

}  // namespace

std::string big_message() {
  std::string m = "Subject: ten mebibytes\r\n\r\n";
  // Each line takes 78 bytes with its CRLF. After the 26-byte header 134432 of them fit, giving
  // 10485722 bytes, 38 below kMessageBytes.
  const std::string line(76, 'q');
  while (m.size() + line.size() + 2 <= kMessageBytes) m += line + "\r\n";
  return m;
}

double reader_seconds(std::uint16_t port, const std::string& user, const std::string& password,
                      const std::string& ca_file, std::size_t expected_units) {
  asio::io_context io;
  testing::ManualClock clock;
  testing::CallLog log{&clock};
  testing::FakeComponents labels{clock, log};
  AsioComponentFactory factory{io, labels};
  MailSettings settings;
  settings.ca_file = ca_file;
  factory.set_mail_settings(settings);
  std::size_t units = 0;
  String failure;
  PouchlyEvents events;
  events.messageretrieved = [&](const String& m) { units = m.size(); };
  // A status text without the word "message" counts as a failure and ends the wait below.
  events.statuschange = [&](const String& s) {
    if (s.find(u"message") == String::npos) failure = s;
  };
  auto reader = factory.CreatePouchly({}, std::move(events));
  reader->set_popserver(from_utf8("pop3s://127.0.0.1:" + std::to_string(port)));
  reader->set_username(from_utf8(user));
  reader->set_password(from_utf8(password));
  const auto start = Clock::now();
  reader->checkmail();
  reader->getmessage(1);
  // Each pass runs at most one handler and waits at most 100 ms for it, so the 60-second limit is
  // checked even when the server falls silent.
  while (units == 0 && failure.empty() && seconds_since(start) < 60) {
    io.run_one_for(std::chrono::milliseconds(100));
  }
  const double took = seconds_since(start);
  if (units == 0) throw std::runtime_error("POP3 retrieval: the reader did not get the message");
  if (units < expected_units) throw std::runtime_error("POP3 retrieval: the message came short");
  return took;
}

Figure pop3_retrieval(int repeat) {
  std::string why;
  auto servers = test::RealMailServers::start(why);
  if (!servers) throw std::runtime_error("POP3 retrieval: Dovecot cannot start here: " + why);
  const std::string message = big_message();
  servers->deliver("bob", message);
  std::vector<double> reader, curl, ratios;
  for (int i = 0; i < repeat; ++i) {
    // message.size() counts bytes; it serves as a count of UTF-16 units because big_message is
    // plain ASCII.
    reader.push_back(reader_seconds(servers->pop3s_port(), test::RealMailServers::kBob,
                                    test::RealMailServers::kPassword, servers->ca_file(),
                                    message.size()));
    curl.push_back(curl_seconds(*servers));
    // Paired by round: 0.30 s against 0.25 s gives 1.2. A slow spell that hits both fetches of a
    // round largely cancels out in the ratio.
    ratios.push_back(reader.back() / curl.back());
  }
  return at_most("POP3 retrieval of a 10 MiB message from Dovecot (POP3S), against curl",
                 with_unit(median(reader) * 1e3, 1, "ms"),
                 "curl " + with_unit(median(curl) * 1e3, 1, "ms"), ratios, 1.2);
}

}  // namespace plx::bench
