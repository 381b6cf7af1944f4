/*
 * Works on one buffer with two offsets: what lies before start_ has been handed out, and the
 * search for an LF resumes at scanned_, so small pieces are not searched again from the front.
 * Taking a line moves only the offsets; add() alone compacts the buffer.
 */
#include "platform/line_splitter.h"

#include <algorithm>

namespace plx {

void LineSplitter::add(std::string_view bytes) {
  // Moving what is held costs no more than what was taken since the last move: linear overall.
  if (start_ > 0 && start_ >= buffer_.size() - start_) {
    buffer_.erase(0, start_);
    // scanned_ is never below start_, so this cannot wrap.
    scanned_ -= start_;
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::size_t LineSplitter::find_end() {
  const std::size_t lf = buffer_.find('\n', std::max(start_, scanned_));
  // Stops on the LF, not after it, so a repeated call finds the same one.
  scanned_ = lf == std::string::npos ? buffer_.size() : lf;
  return lf;
}

std::size_t LineSplitter::held_end() {
  const std::size_t lf = find_end();
  return lf == std::string::npos ? buffer_.size() : lf;
}

std::size_t LineSplitter::length_to(std::size_t end) const {
  std::size_t stop = end;
  // On an empty line `stop` equals start_, and the byte before it belongs to no line here.
  if (stop > start_ && buffer_[stop - 1] == '\r') --stop;
  return stop - start_;
}

std::optional<SplitLine> LineSplitter::next() {
  const std::size_t lf = find_end();
  if (lf == std::string::npos) return std::nullopt;
  const std::size_t length = length_to(lf);
  if (length > limit_) return std::nullopt;
  SplitLine line;
  line.text = std::string_view(buffer_).substr(start_, length);
  // For "ab\r\n" the length is 2 but the LF is 3 bytes in: a CR was cut off.
  line.end = length < lf - start_ ? LineEnd::Crlf : LineEnd::Lf;
  line.bare_cr = line.text.find('\r') != std::string_view::npos;
  start_ = scanned_ = lf + 1;
  return line;
}

bool LineSplitter::overflowed() {
  return length_to(held_end()) > limit_;
}

std::string_view LineSplitter::take_piece() {
  const std::string_view piece = std::string_view(buffer_).substr(start_, limit_);
  start_ += piece.size();
  // Keeps scanned_ from falling behind when no search came first.
  scanned_ = std::max(scanned_, start_);
  return piece;
}

std::optional<LineEnd> LineSplitter::drop_line() {
  const std::size_t lf = find_end();
  if (lf != std::string::npos) {
    const LineEnd end = length_to(lf) < lf - start_ ? LineEnd::Crlf : LineEnd::Lf;
    start_ = scanned_ = lf + 1;
    return end;
  }
  start_ = buffer_.size();
  if (buffer_.ends_with('\r')) --start_;
  return std::nullopt;
}

std::optional<std::string_view> LineSplitter::last() {
  if (start_ == buffer_.size()) return std::nullopt;
  const std::size_t end = held_end();
  const std::size_t length = length_to(end);
  if (length > limit_) return std::nullopt;
  const std::string_view text = std::string_view(buffer_).substr(start_, length);
  // Without an LF `end` is already the buffer's size, and one more would pass it.
  start_ = scanned_ = std::min(end + 1, buffer_.size());
  return text;
}

void LineSplitter::clear() {
  buffer_.clear();
  start_ = scanned_ = 0;
}

}  // namespace plx
