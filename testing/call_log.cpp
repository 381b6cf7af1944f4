/*
 * Stamps reported lines with the manual clock's time and hands them back as text, whole or
 * filtered. The unfiltered readers go through the filtered ones, so order and format are settled
 * in one place.
 */
#include "testing/call_log.h"

#include "platform/text.h"
#include "testing/manual_clock.h"

namespace plx::testing {

void CallLog::add(std::string line) {
  // Without a clock every entry gets time 0; the order still tells the story.
  entries_.push_back({clock_ ? clock_->now() : 0, std::move(line)});
}

std::vector<std::string> CallLog::lines() const {
  return lines_with("");
}

std::vector<std::string> CallLog::timed() const {
  return timed_with("");
}

std::vector<std::string> CallLog::lines_with(std::string_view part) const {
  std::vector<std::string> out;
  for (const Entry& e : entries_) {
    if (e.line.find(part) != std::string::npos) out.push_back(e.line);
  }
  return out;
}

std::vector<std::string> CallLog::timed_with(std::string_view part) const {
  std::vector<std::string> out;
  for (const Entry& e : entries_) {
    // The filter looks at the text alone: "44" does not match an entry just because it was logged
    // at 4444.
    if (e.line.find(part) != std::string::npos) out.push_back(std::to_string(e.at) + " " + e.line);
  }
  return out;
}

std::string show(const Variant& value) {
  switch (value.type()) {
    case Variant::Type::Empty:
      return "Empty";
    case Variant::Type::Font:
      // Two different fonts show alike, so a log cannot tell them apart.
      return "Font";
    default:
      return to_utf8(value.to_string());
  }
}

std::string show(const String& text) {
  return to_utf8(text);
}

}  // namespace plx::testing
