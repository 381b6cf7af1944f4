#include "maildrop/line_buffer.h"

namespace plx::maildrop {

std::optional<Line> LineBuffer::next() {
  const std::size_t lf = pending_.find('\n', scanned_);
  if (lf == std::string::npos) {
    // Keep what fits (plus a CR that may precede the LF); drop the rest of an overlong line.
    if (pending_.size() > limit_ + 1) {
      overflowed_ = true;
      pending_.clear();
    }
    scanned_ = pending_.size();
    return std::nullopt;
  }
  Line line;
  std::string_view text(pending_.data(), lf);
  if (!text.empty() && text.back() == '\r') {
    line.crlf = true;
    text.remove_suffix(1);
  }
  if (overflowed_ || text.size() > limit_) {
    line.too_long = true;
  } else {
    line.bare_cr = text.find('\r') != std::string_view::npos;
    line.text.assign(text);
  }
  pending_.erase(0, lf + 1);
  scanned_ = 0;
  overflowed_ = false;
  return line;
}

void LineBuffer::clear() {
  pending_.clear();
  scanned_ = 0;
  overflowed_ = false;
}

}  // namespace plx::maildrop
