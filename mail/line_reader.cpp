#include "mail/line_reader.h"

#include <algorithm>

namespace plx {

std::size_t LineReader::find_end() {
  const auto end = buffer_.find('\n', std::max(start_, scanned_));
  scanned_ = end == std::string::npos ? buffer_.size() : end;
  return end;
}

// Length of the line from start_ to `end` (its LF, or the end of the buffer), without CR.
std::size_t LineReader::length_to(std::size_t end) const {
  std::size_t stop = end;
  if (stop > start_ && buffer_[stop - 1] == '\r') --stop;
  return stop - start_;
}

std::optional<std::string> LineReader::next() {
  const auto end = find_end();
  if (end == std::string::npos) return std::nullopt;
  const std::size_t length = length_to(end);
  if (length > limit_) return std::nullopt;
  std::string line = buffer_.substr(start_, length);
  start_ = end + 1;
  scanned_ = start_;
  if (start_ >= 64 * 1024 || start_ == buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
    scanned_ = 0;
  }
  return line;
}

bool LineReader::overflowed() {
  const auto end = find_end();
  return length_to(end == std::string::npos ? buffer_.size() : end) > limit_;
}

}  // namespace plx
