// Lets a test make a fake refuse its next call of a member with a chosen error.
#pragma once

#include <map>
#include <string>

#include "platform/error.h"

namespace plx::testing {

class Refusals {
 public:
  void refuse_next(const std::string& member, Error error) {
    pending_.insert_or_assign(member, std::move(error));
  }
  // Throws the error set for `member`, once.
  void check(const std::string& member) {
    auto it = pending_.find(member);
    if (it == pending_.end()) return;
    Error e = std::move(it->second);
    pending_.erase(it);
    throw e;
  }

 private:
  std::map<std::string, Error> pending_;
};

}  // namespace plx::testing
