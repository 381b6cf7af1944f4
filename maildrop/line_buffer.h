// The lines of a connection to the drop, holding at most `limit` bytes of one line: the rest
// of a longer line is dropped as it comes and the line is reported as too long once its end
// arrives, so that a client sending an endless line costs no memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/line_splitter.h"

namespace plx::maildrop {

struct Line {
  std::string text;       // without the line end; empty when too_long
  bool crlf = false;      // ended by CR LF (else by a bare LF)
  bool bare_cr = false;   // a CR that is not right before the LF somewhere in the line
  bool too_long = false;  // longer than the limit, without its line end
};

// How far a client's lines have come, for the time-outs of its connection.
struct LineProgress {
  std::uint64_t taken = 0;  // whole lines taken so far
  bool partial = false;     // bytes of a line whose end has not come yet are held
};

class LineBuffer {
 public:
  explicit LineBuffer(std::size_t limit) : lines_(limit) {}

  void append(std::string_view bytes);
  // The next whole line, or nothing until more bytes come.
  std::optional<Line> next();
  // Drops everything not yet taken (what a client sent after STARTTLS, before the handshake).
  void clear();
  void set_limit(std::size_t limit) { lines_.set_limit(limit); }
  // Once next() has found no whole line, `partial` tells whether a line has begun.
  LineProgress progress() const { return progress_; }

 private:
  std::optional<Line> take();

  LineSplitter lines_;
  bool overflowed_ = false;  // the current line went past the limit; its end is awaited
  LineProgress progress_;
};

}  // namespace plx::maildrop
