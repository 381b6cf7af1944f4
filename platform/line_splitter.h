// Splits a byte stream that arrives in pieces into lines ended by LF (a CR before the LF is part
// of the end), with a bound on a line's length. The splitter only reports a line over the bound;
// what to do then (give up, skip the line, take it in pieces) is its user's to decide, and
// until it does, that line stays at the front. Linear in the bytes: lines are taken by moving
// an offset, and the bytes taken are dropped only once they are as many as those still held.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plx {

enum class LineEnd { Crlf, Lf };

struct SplitLine {
  std::string_view text;  // without its end
  LineEnd end = LineEnd::Lf;
  bool bare_cr = false;  // text holds a CR (one that is not right before the LF)
};

class LineSplitter {
 public:
  // A line is over the limit when it is longer than `limit` bytes without its end.
  explicit LineSplitter(std::size_t limit) : limit_(limit) {}

  // Invalidates the texts handed out before.
  void add(std::string_view bytes);
  // The next whole line; nothing while none is complete or while the line at the front is over
  // the limit. Its text stays valid until add() or clear().
  std::optional<SplitLine> next();
  // True when the line at the front, whole or still coming, is over the limit. A CR at the end
  // of what has come does not count yet: it may be the start of the line's CRLF.
  bool overflowed();

  // When overflowed(): takes the first `limit` bytes of the line at the front as a piece of it;
  // the rest of the line stays at the front. Valid until add() or clear().
  std::string_view take_piece();
  // When overflowed(): drops the line at the front as far as it has come. A whole line goes
  // with its end, whose kind is returned; of a line still coming, everything but a CR at the
  // end (which may start its CRLF) goes, and nothing is returned.
  std::optional<LineEnd> drop_line();
  // What came after the last line end, as the last line of an input that has ended, without a
  // CR at its end; nothing when nothing came or it is over the limit. Valid until add() or
  // clear().
  std::optional<std::string_view> last();

  // Also applies to the line at the front.
  void set_limit(std::size_t limit) { limit_ = limit; }
  // Drops everything not taken (e.g. what came in the clear before a TLS handshake).
  void clear();

 private:
  // The LF that ends the line at the front, or npos; remembers how far it looked.
  std::size_t find_end();
  // Length of the line at the front up to `end` (its LF, or the end of what came), without a
  // CR right before `end`.
  std::size_t length_to(std::size_t end) const;
  std::size_t held_end();  // the LF of the front line, or the end of what came

  std::size_t limit_;
  std::string buffer_;
  std::size_t start_ = 0;    // of the line at the front
  std::size_t scanned_ = 0;  // no LF in [start_, scanned_)
};

}  // namespace plx
