/*
 * Prepares text for the terminal: it cuts a stream of UTF-16 text into lines and prints messages
 * with a time, a mark and an optional colour. Text may arrive split at any point, so an unfinished
 * line waits between calls to feed until its line feed comes or take_partial fetches it. Lines
 * longer than the piece size are given out in pieces.
 */
#include "chat/screen.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "platform/text.h"

namespace plx::chat {

// At least 2, because the cut may move back by one to keep a surrogate pair whole; with a size of
// 1 it could reach 0 and the loop in add would never advance.
LineAssembler::LineAssembler(std::size_t piece_size)
    : piece_size_(std::max<std::size_t>(piece_size, 2)) {}

std::vector<String> LineAssembler::feed(const String& text) {
  std::vector<String> lines;
  std::u16string_view rest = text;
  for (std::size_t lf; (lf = rest.find(u'\n')) != std::u16string_view::npos;
       rest.remove_prefix(lf + 1)) {
    std::u16string_view segment = rest.substr(0, lf);
    if (!segment.empty() && segment.back() == u'\r') {
      segment.remove_suffix(1);
    } else if (segment.empty() && !partial_.empty() && partial_.back() == u'\r') {
      partial_.pop_back();  // the CR came with the text before
    }
    add(segment, false, lines);
    // Pushed even when empty, so blank lines survive. add leaves at least one unit behind after a
    // cut, so with a piece size of 4 "abcd" gives one line and no empty second one.
    lines.push_back(std::exchange(partial_, String()));
  }
  add(rest, true, lines);
  return lines;
}

void LineAssembler::add(std::u16string_view text, bool open_end, std::vector<String>& lines) {
  while (true) {
    // Up to two units past a piece: its last unit is then known not to start a pair, and a CR
    // after it not to start the line end.
    const std::size_t n = std::min(text.size(), piece_size_ + 2 - partial_.size());
    partial_.append(text.substr(0, n));
    text.remove_prefix(n);
    // A CR at the very end of the input may belong to a line feed still to come. With a piece size
    // of 4, "abcd" and a CR wait as five units until the next call decides.
    const bool may_end = open_end && text.empty() && partial_.ends_with(u'\r');
    if (partial_.size() <= piece_size_ + (may_end ? 1 : 0)) return;
    std::size_t cut = piece_size_;
    // A high surrogate in last place would be parted from its other half, so it moves to the next
    // piece.
    if (partial_[cut - 1] >= 0xD800 && partial_[cut - 1] <= 0xDBFF) --cut;
    lines.push_back(partial_.substr(0, cut));
    partial_.erase(0, cut);
  }
}

String LineAssembler::take_partial() {
  String p = std::move(partial_);
  // A moved-from string has an unspecified value, so it is emptied explicitly.
  partial_.clear();
  return p;
}

bool colour_wanted(bool is_terminal, const char* no_color, const char* term) {
  if (!is_terminal) return false;
  // An empty NO_COLOR counts as not set.
  if (no_color != nullptr && *no_color != '\0') return false;
  return term == nullptr || std::string_view(term) != "dumb";
}

std::string clock_now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local);
  return buffer;
}

Screen::Screen(bool colour, std::function<std::string()> now,
               std::function<void(std::string)> print)
    : colour_(colour), now_(std::move(now)), print_(std::move(print)) {}

void Screen::show(Kind kind, const String& text) {
  // The temporary UTF-8 string lives until this call returns, so the view stays valid.
  show(kind, std::string_view(to_utf8(text)));
}

void Screen::show(Kind kind, std::string_view utf8) {
  struct Style {
    const char* mark;
    const char* colour;
  };
  static constexpr Style kStyles[] = {
      {"--", "\x1b[36m"},    // status: cyan
      {"..", "\x1b[2m"},     // progress: dim
      {"<", "\x1b[1;32m"},   // received: bold green
      {">", "\x1b[0m"},      // sent: plain
      {"!!", "\x1b[1;31m"},  // problem: bold red
      {"**", "\x1b[33m"},    // note: yellow
  };
  // Indexed by the value of Kind, so the rows must keep the order of its enumerators.
  const Style& style = kStyles[static_cast<int>(kind)];
  // printable is given the text alone; the colour codes are added afterwards and so are not
  // altered by it.
  std::string line = now_() + " " + style.mark + " " + printable(utf8, kOnTerminal);
  if (colour_) line = style.colour + line + "\x1b[0m";
  print_(std::move(line));
}

}  // namespace plx::chat
