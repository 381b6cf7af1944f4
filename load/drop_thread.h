// A mail drop in this process on a loop and thread of its own, so that the controls' loop
// competes with it for nothing but the machine: its users share one quick password hash.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "maildrop/mail_drop.h"

namespace plx::test {

class DropThread {
 public:
  // Users user0 to user<count-1>, each with `password`, mail in memory, listening on
  // 127.0.0.1 (ports picked by the system). The certificate goes to `ca_file` for the readers.
  // `adjust` may change the options first (the listen address, names for the certificate).
  DropThread(int users, const std::string& password, const std::string& work_file_prefix,
             const std::function<void(maildrop::Options&)>& adjust = {});
  // Stops the drop on its own thread and joins it.
  ~DropThread();
  DropThread(const DropThread&) = delete;
  DropThread& operator=(const DropThread&) = delete;

  // Only before start().
  maildrop::MailDrop& drop() { return *drop_; }
  void start();

  const std::string& ca_file() const { return ca_file_; }
  std::string pop3_server() const;
  std::string smtp_server() const;

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::string users_file_;
  std::string ca_file_;
  std::unique_ptr<maildrop::MailDrop> drop_;
  std::thread thread_;
};

}  // namespace plx::test
