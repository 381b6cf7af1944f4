/*
 * Cuts the bytes from the server into whole responses and parses the parenthesised lists in them.
 * next() joins the lines of a response into one text and moves each literal's bytes into a
 * separate list, leaving its marker in the text. The list parser takes those literals in order as
 * it meets the markers, so text and literals belong together. Once a limit is broken, fault_ is
 * set and next() returns nothing more.
 */
#include "mail/imap_response.h"

#include <cctype>
#include <utility>

namespace plx {
namespace {

// The n of a line that ends in a literal's marker "{n}" (or "{n+}"); nothing otherwise.
std::optional<std::size_t> literal_marker(std::string_view line) {
  if (line.size() < 3 || line.back() != '}') return std::nullopt;
  std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  // Eighteen digits stay below 10^18, which a 64-bit size holds, so the sum below cannot overflow.
  // "{42}" and "{42+}" give 42; "{}" and "{4a}" give nothing.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::size_t n = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

}  // namespace

std::optional<ImapResponse> ImapResponseReader::next() {
  while (fault_.empty()) {
    if (in_literal_) {
      // scanned_ marks the first byte not yet used; a literal may arrive over many calls, and each
      // takes what is there.
      const std::size_t available = buffer_.size() - scanned_;
      const std::size_t take = std::min(available, literal_left_);
      partial_.literals.back().append(buffer_, scanned_, take);
      scanned_ += take;
      literal_left_ -= take;
      if (literal_left_ > 0) {
        // Keep only what is not taken: the literal's bytes have moved into partial_.
        buffer_.erase(0, scanned_);
        line_start_ = scanned_ = 0;
        return std::nullopt;
      }
      in_literal_ = false;
      // The response goes on after the literal, so the next line is added to the same partial_.
      line_start_ = scanned_;
      continue;
    }
    // The search starts at scanned_, so bytes already searched in an earlier call are not searched
    // again.
    const std::size_t lf = buffer_.find('\n', scanned_);
    if (lf == std::string::npos) {
      scanned_ = buffer_.size();
      // An unfinished line is bounded as well, or a server that never ends it could make the
      // buffer grow without limit.
      if (scanned_ - line_start_ > kMaxImapLine) {
        fault_ = "a line of the server's answer is longer than " + std::to_string(kMaxImapLine) +
                 " bytes";
      }
      return std::nullopt;
    }
    std::string_view line(buffer_.data() + line_start_, lf - line_start_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A long line that arrives complete never passes the check above, so it is measured here.
    if (line.size() > kMaxImapLine) {
      fault_ =
          "a line of the server's answer is longer than " + std::to_string(kMaxImapLine) + " bytes";
      return std::nullopt;
    }
    partial_.text.append(line);
    scanned_ = lf + 1;
    if (auto n = literal_marker(line)) {
      if (*n > max_literal_) {
        fault_ = "the server's answer holds a literal of " + std::to_string(*n) +
                 " bytes, over the limit of " + std::to_string(max_literal_);
        return std::nullopt;
      }
      // literal_bytes_ never exceeds max_literal_, so the subtraction cannot wrap, as adding *n to
      // it might. With a limit of 100 and 60 used, a literal of 50 is refused because only 40 are
      // left.
      if (*n > max_literal_ - literal_bytes_) {
        fault_ = "the server's answer holds literals of more than " + std::to_string(max_literal_) +
                 " bytes";
        return std::nullopt;
      }
      literal_bytes_ += *n;
      if (partial_.literals.size() == kMaxImapLiterals) {
        fault_ =
            "the server's answer holds more than " + std::to_string(kMaxImapLiterals) + " literals";
        return std::nullopt;
      }
      // A literal of 0 bytes gets an entry too, which keeps the entries in step with the markers.
      partial_.literals.emplace_back();
      partial_.literals.back().reserve(*n);
      literal_left_ = *n;
      in_literal_ = true;
      continue;
    }
    // Bytes after this line belong to the next response and stay in the buffer. For example, "A
    // {3}", a line end, "abc B" and a line end give the text "A {3} B" and the one literal "abc".
    buffer_.erase(0, scanned_);
    line_start_ = scanned_ = literal_bytes_ = 0;
    return std::exchange(partial_, ImapResponse{});
  }
  return std::nullopt;
}

// fault_ is kept, so a reader that has failed still returns nothing afterwards.
void ImapResponseReader::clear() {
  buffer_.clear();
  partial_ = ImapResponse{};
  line_start_ = scanned_ = literal_left_ = literal_bytes_ = 0;
  in_literal_ = false;
}

namespace {

// Recursive descent over text and literals that the caller owns and must keep alive. The literal
// index is the caller's too, so parsing several lists of one response can continue where the last
// one stopped.
class ListParser {
 public:
  ListParser(std::string_view text, const std::vector<std::string>& literals, std::size_t* literal)
      : text_(text), literals_(literals), literal_(literal) {}

  std::optional<ImapValue> list(std::size_t& pos, int depth) {
    // Depth starts at 0, so nine levels of lists are accepted; the bound keeps hostile nesting
    // from exhausting the stack.
    if (depth > 8 || pos >= text_.size() || text_[pos] != '(') return std::nullopt;
    ++pos;
    ImapValue value{.kind = ImapValue::Kind::List, .text = {}, .items = {}};
    while (true) {
      while (pos < text_.size() && text_[pos] == ' ') ++pos;
      if (pos >= text_.size()) return std::nullopt;
      const char c = text_[pos];
      if (c == ')') {
        ++pos;
        return value;
      }
      std::optional<ImapValue> item;
      if (c == '(') {
        item = list(pos, depth + 1);
      } else if (c == '"') {
        item = quoted(pos);
      } else if (c == '{') {
        item = literal(pos);
      } else {
        item = atom(pos);
      }
      if (!item) return std::nullopt;
      value.items.push_back(std::move(*item));
    }
  }

 private:
  std::optional<ImapValue> quoted(std::size_t& pos) {
    ImapValue value{.kind = ImapValue::Kind::String, .text = {}, .items = {}};
    for (++pos; pos < text_.size(); ++pos) {
      char c = text_[pos];
      if (c == '"') {
        ++pos;
        return value;
      }
      if (c == '\\') {
        // The character after a backslash is taken as it is, so an escaped quote does not end the
        // string.
        if (++pos >= text_.size()) return std::nullopt;
        c = text_[pos];
      }
      value.text += c;
    }
    return std::nullopt;
  }

  // The marker's digits are not read again: the next unused literal is taken, and a marker without
  // one fails the whole list.
  std::optional<ImapValue> literal(std::size_t& pos) {
    const std::size_t close = text_.find('}', pos);
    if (close == std::string_view::npos || *literal_ >= literals_.size()) return std::nullopt;
    pos = close + 1;
    return ImapValue{
        .kind = ImapValue::Kind::String, .text = literals_[(*literal_)++], .items = {}};
  }

  // An atom, or a fetch item with its section: BODY[HEADER.FIELDS (DATE)]<0>.
  std::optional<ImapValue> atom(std::size_t& pos) {
    const std::size_t start = pos;
    int brackets = 0;
    while (pos < text_.size()) {
      const char c = text_[pos];
      if (c == '[') ++brackets;
      if (c == ']') --brackets;
      // Inside brackets, spaces and parentheses belong to the atom. A stray ']' makes the count
      // negative, so the atom never ends properly and is refused.
      if (brackets == 0 && (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{')) break;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      ++pos;
    }
    if (pos == start || brackets != 0) return std::nullopt;
    return ImapValue{.kind = ImapValue::Kind::Atom,
                     .text = std::string(text_.substr(start, pos - start)),
                     .items = {}};
  }

  std::string_view text_;
  const std::vector<std::string>& literals_;
  std::size_t* literal_;
};

}  // namespace

std::optional<ImapValue> parse_imap_list(std::string_view text, std::size_t pos,
                                         const std::vector<std::string>& literals,
                                         std::size_t* literal) {
  return ListParser(text, literals, literal).list(pos, 0);
}

std::optional<std::string> imap_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Control characters and bytes above 0x7e cannot be sent this way; a line end, for one, would
    // cut the command in two. The caller gets nothing instead of a changed text. For a"b the
    // result is "a\"b".
    if (byte < 0x20 || byte > 0x7e) return std::nullopt;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace plx
