// The shapes of IMAP's server responses (RFC 9051, RFC 3501): whole responses gathered from a
// byte stream, literals {n} included, and the parenthesised lists inside them. Plain code.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plx {

// A line of a response (the text between two literals counts as one) longer than this ends
// the session.
inline constexpr std::size_t kMaxImapLine = 8192;
// More literals than this in one response end the session.
inline constexpr std::size_t kMaxImapLiterals = 16;

// One whole response: its text, each literal left in it as its marker "{n}", and the literals'
// bytes in order.
struct ImapResponse {
  std::string text;
  std::vector<std::string> literals;
};

class ImapResponseReader {
 public:
  explicit ImapResponseReader(std::size_t max_literal) : max_literal_(max_literal) {}

  void add(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole response, or nothing while none is complete or once fault() is set.
  std::optional<ImapResponse> next();
  // Why the stream cannot be read on: a line, a literal, the literals of one response
  // together (`max_literal`, as one literal) or their number over its limit. Memory
  // stays bounded: nothing more is gathered then.
  const std::string& fault() const { return fault_; }
  // Drops what was received and not taken (plain bytes that came before TLS).
  void clear();

 private:
  std::size_t max_literal_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // no LF between line_start_ and here
  ImapResponse partial_;
  std::size_t line_start_ = 0;
  std::size_t literal_left_ = 0;
  std::size_t literal_bytes_ = 0;  // of the literals of partial_
  bool in_literal_ = false;
  std::string fault_;
};

// A value inside a response's parenthesised list: an atom (NIL included, as the atom "NIL"; a
// fetch item such as BODY[HEADER] keeps its section), a string (quoted or literal), or a list.
struct ImapValue {
  enum class Kind { Atom, String, List };
  Kind kind = Kind::Atom;
  std::string text;
  std::vector<ImapValue> items;
};

// The list that starts at `text[pos]` (which must be '('), its literals taken in order from
// `literals` starting at `*literal`. Nothing when it is not a well-formed list.
std::optional<ImapValue> parse_imap_list(std::string_view text, std::size_t pos,
                                         const std::vector<std::string>& literals,
                                         std::size_t* literal);

// `text` as an IMAP astring for a command: a quoted string when it is printable ASCII, else
// nothing (the caller sends a literal).
std::optional<std::string> imap_quoted(std::string_view text);

}  // namespace plx
