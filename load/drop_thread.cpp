/*
 * Runs a mail drop on a loop and thread of its own. The constructor writes the users file, builds
 * the drop from it and writes out its certificate, but the loop handles nothing until start()
 * gives it a thread. The destructor stops the drop on that thread and joins it before it destroys
 * the drop and removes both files.
 */
#include "load/drop_thread.h"

#include <crypt.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <stdexcept>

#include <asio/post.hpp>

namespace plx::test {
namespace {

// A SHA-256 crypt hash with few rounds: a thousand logins a cycle must not wait on the hash.
std::string quick_hash(const std::string& password) {
  crypt_data data{};
  const char* hash = crypt_r(password.c_str(), "$5$rounds=1000$loadtest$", &data);
  // crypt_r reports failure as null or as a text that begins with an asterisk; a good hash points
  // into data, so the return copies it.
  if (hash == nullptr || hash[0] == '*') throw std::runtime_error("crypt cannot make a hash");
  return hash;
}

}  // namespace

DropThread::DropThread(int users, const std::string& password, const std::string& prefix,
                       const std::function<void(maildrop::Options&)>& adjust)
    : guard_(asio::make_work_guard(io_)),
      users_file_(prefix + "users"),
      ca_file_(prefix + "ca.pem") {
  {
    // Hashed once for all users; the end of this block closes the file, which flushes it before
    // the drop gets its path.
    const std::string hash = quick_hash(password);
    std::ofstream out(users_file_, std::ios::trunc);
    for (int i = 0; i < users; ++i) out << "user" << i << ":" << hash << "\n";
    if (!out) throw std::runtime_error("cannot write " + users_file_);
  }
  maildrop::Options options;
  options.users_file = users_file_;
  options.host_name = "drop.test";
  // The controls of these tests share this machine's address: its share is the whole drop.
  options.max_connections_per_address = options.max_connections;
  // Runs last, so it can override what is set above.
  if (adjust) adjust(options);
  drop_ = std::make_unique<maildrop::MailDrop>(io_, options);
  std::ofstream ca(ca_file_, std::ios::trunc);
  ca << drop_->certificate_pem();
  if (!ca) throw std::runtime_error("cannot write " + ca_file_);
}

void DropThread::start() {
  thread_ = std::thread([this] { io_.run(); });
}

DropThread::~DropThread() {
  // Without a running loop the posted stop would never run and the wait below would hang.
  if (thread_.joinable()) {
    std::promise<void> stopped;
    asio::post(io_, [&] {
      drop_->stop();
      stopped.set_value();
    });
    stopped.get_future().wait();
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  drop_.reset();
  std::remove(users_file_.c_str());
  std::remove(ca_file_.c_str());
}

std::string DropThread::pop3_server() const {
  return "pop3://127.0.0.1:" + std::to_string(drop_->pop3_port());
}

std::string DropThread::smtp_server() const {
  return "smtp://127.0.0.1:" + std::to_string(drop_->smtp_port());
}

}  // namespace plx::test
