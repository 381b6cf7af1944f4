#include "maildrop/line_buffer.h"

#include <utility>

namespace plx::maildrop {
namespace {

Line too_long(LineEnd end) {
  return {.text = {}, .crlf = end == LineEnd::Crlf, .bare_cr = false, .too_long = true};
}

}  // namespace

void LineBuffer::append(std::string_view bytes) {
  lines_.add(bytes);
  // Whatever came after the last LF is the start of a line.
  if (!bytes.empty()) progress_.partial = bytes.back() != '\n';
}

std::optional<Line> LineBuffer::next() {
  std::optional<Line> line = take();
  if (line) ++progress_.taken;
  return line;
}

std::optional<Line> LineBuffer::take() {
  if (const std::optional<SplitLine> line = lines_.next()) {
    // The end of a line whose start was dropped.
    if (std::exchange(overflowed_, false)) return too_long(line->end);
    return Line{.text = std::string(line->text),
                .crlf = line->end == LineEnd::Crlf,
                .bare_cr = line->bare_cr,
                .too_long = false};
  }
  if (!lines_.overflowed()) return std::nullopt;
  if (const std::optional<LineEnd> end = lines_.drop_line()) {
    overflowed_ = false;
    return too_long(*end);
  }
  overflowed_ = true;
  return std::nullopt;
}

void LineBuffer::clear() {
  lines_.clear();
  overflowed_ = false;
  progress_.partial = false;
}

}  // namespace plx::maildrop
