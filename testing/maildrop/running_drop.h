// A mail drop on a loop of its own thread, for tests that talk to it with blocking clients.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "maildrop/mail_drop.h"

namespace plx::maildrop::test {

class RunningDrop {
 public:
  // Makes the drop with `options` and bob (password "secret"), then runs its loop.
  explicit RunningDrop(Options options);
  // Stops the drop on its loop, then ends the thread.
  ~RunningDrop();
  RunningDrop(const RunningDrop&) = delete;
  RunningDrop& operator=(const RunningDrop&) = delete;

  // Runs `task` on the drop's loop and waits for it; what it throws is thrown here.
  void on_loop(const std::function<void()>& task);

  MailDrop& operator*() { return *drop_; }
  MailDrop* operator->() { return drop_.get(); }

 private:
  asio::io_context io_;
  std::unique_ptr<MailDrop> drop_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// Options for a test: loopback, every port picked by the system, implicit TLS on too.
Options test_options();

}  // namespace plx::maildrop::test
