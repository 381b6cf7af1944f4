// One ordered record of what the fakes were asked and what the host saw, with the manual
// clock's time of each entry, so that a test can compare whole stories as lines of text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"
#include "platform/variant.h"

namespace plx::testing {

class ManualClock;

class CallLog {
 public:
  explicit CallLog(const ManualClock* clock = nullptr) : clock_(clock) {}

  void add(std::string line);

  // The lines in order, e.g. "qpop.getmessage(2)".
  std::vector<std::string> lines() const;
  // The lines with their time in ms, e.g. "4444 qpop.getmessage(2)".
  std::vector<std::string> timed() const;
  // Only the lines that contain `part`.
  std::vector<std::string> lines_with(std::string_view part) const;
  std::vector<std::string> timed_with(std::string_view part) const;
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    std::int64_t at;
    std::string line;
  };
  const ManualClock* clock_;
  std::vector<Entry> entries_;
};

// A value as a log shows it: text as UTF-8, numbers in decimal, "True"/"False", "Empty".
std::string show(const Variant& value);
std::string show(const String& text);

}  // namespace plx::testing
