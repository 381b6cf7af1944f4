// Mailboxes that live as long as the process: for tests and for trying things out.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "maildrop/mail_store.h"

namespace plx::maildrop {

class MemoryStore : public MailStore {
 public:
  void prepare(const std::string&) override {}
  void deliver(const std::vector<std::string>& users, std::string_view message) override;
  std::vector<StoredMessage> list(const std::string& user) override;
  std::string read(const std::string& user, const std::string& key) override;
  void remove(const std::string& user, const std::string& key) override;

 private:
  std::mutex mutex_;                                                 // over both below
  std::map<std::string, std::map<std::string, std::string>> boxes_;  // user, key, text
  unsigned long long next_ = 0;
};

}  // namespace plx::maildrop
