// What every fake sub-object shares: its name in the log, the log, and the refusals a test
// has asked for.
#pragma once

#include <string>

#include "testing/call_log.h"
#include "testing/refusals.h"

namespace plx::testing {

class Recorder {
 public:
  Recorder(std::string name, CallLog& log) : name_(std::move(name)), log_(log) {}

  // Makes the next call of `member` fail with `error`, after it has been logged.
  void refuse_next(const std::string& member, Error error) {
    refusals_.refuse_next(member, std::move(error));
  }

 protected:
  // Logs "<name>.<member><detail>", then throws if a refusal of `member` is pending.
  void record(const std::string& member, const std::string& detail = "") const {
    log_.add(name_ + "." + member + detail);
    refusals_.check(member);
  }

 private:
  std::string name_;
  CallLog& log_;
  mutable Refusals refusals_;
};

}  // namespace plx::testing
