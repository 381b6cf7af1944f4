// Splits the bytes of a server's answers into lines, with a bound on a line's length.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plx {

class LineReader {
 public:
  explicit LineReader(std::size_t limit) : limit_(limit) {}

  void add(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole line without its end (LF, or CRLF), or nothing while none is complete.
  std::optional<std::string> next();
  // True when the line being gathered is already longer than the limit: nothing more can be
  // taken, memory stays bounded.
  bool overflowed();
  // Also applies to the line being gathered.
  void set_limit(std::size_t limit) { limit_ = limit; }
  // Drops what was received and not taken (e.g. plain bytes that came before TLS).
  void clear() { buffer_.clear(), start_ = 0, scanned_ = 0; }

 private:
  // The end of the line being gathered, or npos; remembers how far it looked.
  std::size_t find_end();
  std::size_t length_to(std::size_t end) const;

  std::size_t limit_;
  std::string buffer_;
  std::size_t start_ = 0;    // of what is not taken yet
  std::size_t scanned_ = 0;  // no LF before this, from start_ on
};

}  // namespace plx
