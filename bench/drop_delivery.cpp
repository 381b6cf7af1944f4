/*
 * Times the same SMTP load against the drop and against Postfix, one after the other in each
 * repeat, so that a ratio compares two neighbouring runs. Both sides go through send_all, which
 * returns once the last message is answered; the drop's clock stops there, while Postfix's runs on
 * until the Maildir has grown by the whole batch. The seconds of each run are kept, and the rates
 * and ratios are derived from them.
 */
#include "bench/drop_delivery.h"

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/drop_beside.h"
#include "bench/spread.h"
#include "testing/maildrop/raw_client.h"

namespace plx::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMessages = 2000;
constexpr int kConnections = 16;

std::string four_kibibytes() {
  std::string m = "Subject: four kibibytes\r\n\r\n";
  // Each line is 78 bytes with its CRLF. The 27 bytes of header and blank line and 52 such lines
  // make 4,083; one more would pass 4,096.
  const std::string line(76, 'd');
  while (m.size() + line.size() + 2 <= 4096) m += line + "\r\n";
  return m;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sends kMessages over kConnections at once to 127.0.0.1:port, each connection after STARTTLS
// with `ca_pem` trusted for 127.0.0.1; returns once every message is answered. Throws when one
// is refused or a connection fails.
void send_all(std::uint16_t port, const std::string& ca_pem, const std::string& to) {
  const std::string message = four_kibibytes();
  std::mutex mutex;
  std::string failure;
  std::vector<std::thread> senders;
  for (int c = 0; c < kConnections; ++c) {
    senders.emplace_back([&, c] {
      try {
        maildrop::test::RawClient smtp("127.0.0.1", port);
        if (smtp.line().rfind("220 ", 0) != 0) throw std::runtime_error("no greeting");
        smtp.smtp("EHLO bench.test");
        if (smtp.smtp("STARTTLS").rfind("220 ", 0) != 0) throw std::runtime_error("no STARTTLS");
        smtp.start_tls(ca_pem);
        smtp.smtp("EHLO bench.test");
        // Each connection takes every sixteenth index from its own number on: connection 0 sends
        // 0, 16, 32 and so on, 125 in all, so the sixteen together send exactly 2,000.
        for (int i = c; i < kMessages; i += kConnections) {
          const std::string reply = maildrop::test::deliver(smtp, to, message);
          if (reply.rfind("250 ", 0) != 0) throw std::runtime_error("refused: " + reply);
        }
        smtp.smtp("QUIT");
      } catch (const std::exception& e) {
        // An exception leaving a thread's function would end the process, so its text is kept for
        // send_all to throw. When several connections fail, the last to take the lock is the one
        // reported.
        const std::lock_guard lock(mutex);
        failure = e.what();
      }
    });
  }
  // The joins come before the throw, since destroying a joinable thread ends the process; after
  // them `failure` can be read without the lock.
  for (std::thread& t : senders) t.join();
  if (!failure.empty()) throw std::runtime_error("delivery: " + failure);
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Postfix answers once a message is in its queue; it counts as delivered once it is in the
// Maildir. Waits for that at most two minutes.
double postfix_seconds(const test::RealMailServers& servers) {
  // Nothing here empties the mailbox between runs, so the target counts from what it holds now:
  // with 2,000 files from an earlier run, this one waits for 4,000.
  const std::size_t before = servers.mailbox_files("bob").size();
  const std::string ca = file_text(servers.ca_file());
  const auto start = Clock::now();
  send_all(servers.smtp_port(), ca, test::RealMailServers::kBob);
  while (servers.mailbox_files("bob").size() < before + kMessages) {
    // The time runs from before the first message was sent, but is first looked at when send_all
    // has returned.
    if (seconds_since(start) > 120) throw std::runtime_error("Postfix delivered too few");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return seconds_since(start);
}

// The drop answers once a message is in the Maildir for good.
double drop_seconds(DropBeside& side) {
  const auto start = Clock::now();
  send_all((*side.drop)->smtp_port(), (*side.drop)->certificate_pem(), "bob@drop.bench");
  return seconds_since(start);
}

}  // namespace

Figure drop_delivery(int repeat) {
  const std::string name =
      "mail drop: 2,000 deliveries of 4 KiB over 16 connections with STARTTLS, against Postfix "
      "into a Maildir (ratio: throughput)";
  std::string why;
  const auto side = DropBeside::start(why);
  if (!side)
    return not_measured(name, "Postfix cannot start here: " + why, at_least("", "", "", 0, 1.0));
  std::vector<double> drop, postfix, ratios;
  for (int i = 0; i < repeat; ++i) {
    drop.push_back(drop_seconds(*side));
    postfix.push_back(postfix_seconds(*side->servers));
    // Both sides sent the same count, so seconds of Postfix over seconds of the drop is a ratio of
    // throughputs: 4 s over 2 s gives 2.0.
    ratios.push_back(postfix.back() / drop.back());
  }
  const auto rate = [](const std::vector<double>& seconds) {
    std::vector<double> per_second;
    for (double s : seconds) per_second.push_back(kMessages / s);
    return spread_of(per_second);
  };
  const Spread ratio = spread_of(ratios);
  // Only the median is passed as the ratio, so the Figure's own lowest and highest equal it; the
  // range goes to with_ratios for the text.
  return at_least(name, with_ratios(spread_text(rate(drop), 1, 0, "msg/s"), ratio, repeat),
                  "Postfix " + spread_text(rate(postfix), 1, 0, "msg/s"), ratio.median, 1.0);
}

}  // namespace plx::bench
