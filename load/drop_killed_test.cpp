// The mail drop in a child process, 50 clients delivering at once, killed (SIGKILL) in the
// middle and started again on the same directory: every message answered 250 is there once
// and whole; a message not answered is there whole or not at all. The clients here never send
// a message twice, so nothing may appear twice (a duplicate is only allowed when a client sends
// again what was stored but not answered).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>

#include "maildrop/mail_drop.h"
#include "testing/maildrop/raw_client.h"

namespace plx::maildrop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 50;
constexpr int kMessagesPerClient = 400;  // a bound; the kill comes long before

// A message that tells its sender and number and whose body says how it must end.
std::string message_text(int client, int number) {
  const std::string id = "c" + std::to_string(client) + "-m" + std::to_string(number);
  std::string text = "Subject: " + id + "\r\n\r\n";
  for (int line = 0; line < 40; ++line) {
    text += id + " line " + std::to_string(line) + " ........................................\r\n";
  }
  return text + "end of " + id + "\r\n";
}

// The id in a stored message, and whether the message is whole: what followed the drop's trace
// lines is exactly what was sent.
std::pair<std::string, bool> identify(const std::string& stored) {
  const std::size_t subject = stored.find("Subject: ");
  if (subject == std::string::npos) return {"", false};
  const std::size_t end = stored.find("\r\n", subject);
  const std::string id = stored.substr(subject + 9, end - subject - 9);
  const std::size_t dash = id.find("-m");
  if (id.size() < 4 || id[0] != 'c' || dash == std::string::npos) return {id, false};
  const int client = std::stoi(id.substr(1, dash - 1));
  const int number = std::stoi(id.substr(dash + 2));
  return {id, stored.substr(subject) == message_text(client, number)};
}

Options drop_options(const std::string& directory) {
  Options o;
  o.directory = directory;
  o.host_name = "drop.test";
  o.pop3_port.reset();
  o.max_connections_per_address = o.max_connections;  // every client is on this machine
  return o;
}

// Runs a drop in a child process; its SMTP port comes back through a pipe.
pid_t start_drop(const std::string& directory, std::uint16_t& port) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    try {
      asio::io_context io;
      MailDrop drop(io, drop_options(directory));
      drop.add_user("bob", "unused-pw");
      const std::uint16_t p = drop.smtp_port();
      if (write(fds[1], &p, sizeof p) != sizeof p) _exit(3);
      close(fds[1]);
      io.run();
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  close(fds[1]);
  port = 0;
  const bool told = read(fds[0], &port, sizeof port) == sizeof port;
  close(fds[0]);
  if (!told) port = 0;
  return child;
}

TEST(DropKilledTest, NoMessageAnswered250IsLostOrDamagedWhenTheDropIsKilledMidDelivery) {
  const std::filesystem::path directory =
      std::filesystem::path(PARLIX_TEST_WORK_DIR) / ("drop-killed-" + std::to_string(getpid()));
  std::filesystem::remove_all(directory);
  std::uint16_t port = 0;
  const pid_t drop = start_drop(directory.string(), port);
  ASSERT_GT(drop, 0);
  ASSERT_NE(port, 0) << "the drop did not start";

  std::mutex mutex;
  std::set<std::string> answered, in_doubt;  // ids answered 250; ids sent and not answered
  std::atomic<int> answered_count{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      try {
        test::RawClient smtp("127.0.0.1", port);
        if (smtp.reply().rfind("220", 0) != 0) return;
        if (smtp.smtp("EHLO client.test").rfind("250", 0) != 0) return;
        for (int n = 0; n < kMessagesPerClient; ++n) {
          const std::string id = "c" + std::to_string(c) + "-m" + std::to_string(n);
          {
            std::lock_guard lock(mutex);
            in_doubt.insert(id);
          }
          const std::string reply = test::deliver(smtp, "bob@drop.test", message_text(c, n));
          if (reply.rfind("250", 0) != 0) return;
          std::lock_guard lock(mutex);
          in_doubt.erase(id);
          answered.insert(id);
          ++answered_count;
        }
      } catch (const std::exception&) {
        // The drop was killed under this client: what it had not heard 250 for stays in doubt.
      }
    });
  }
  // Killed once a good number of messages were answered, while every client is mid-way.
  const auto limit = Clock::now() + 60s;
  while (answered_count < 300 && Clock::now() < limit) std::this_thread::sleep_for(5ms);
  kill(drop, SIGKILL);
  int status = 0;
  waitpid(drop, &status, 0);
  for (auto& t : clients) t.join();
  ASSERT_GE(answered_count.load(), 300) << "the drop delivered too slowly to be killed mid-way";

  // Started again on the same directory, in this process.
  asio::io_context io;
  MailDrop again(io, drop_options(directory.string()));
  again.add_user("bob", "unused-pw");
  std::map<std::string, int> seen;
  for (const std::string& stored : again.messages("bob")) {
    const auto [id, whole] = identify(stored);
    EXPECT_TRUE(whole) << "a damaged message: " << id;
    ++seen[id];
  }
  for (const auto& [id, times] : seen) {
    EXPECT_EQ(times, 1) << id << " stored more than once";
    EXPECT_TRUE(answered.count(id) || in_doubt.count(id)) << id << " was never sent";
  }
  int lost = 0;
  for (const std::string& id : answered) lost += seen.count(id) ? 0 : 1;
  EXPECT_EQ(lost, 0) << "messages answered 250 and lost";
  std::printf(
      "%zu answered 250, %zu in doubt at the kill (%zu of these stored), %zu stored\n",
      answered.size(), in_doubt.size(),
      static_cast<std::size_t>(std::count_if(in_doubt.begin(), in_doubt.end(),
                                             [&](const auto& id) { return seen.count(id); })),
      seen.size());
  again.stop();
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace plx::maildrop
