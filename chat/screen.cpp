#include "chat/screen.h"

#include <ctime>

#include "platform/text.h"

namespace plx::chat {

std::vector<String> LineAssembler::feed(const String& text) {
  std::vector<String> lines;
  partial_ += text;
  std::size_t start = 0;
  for (std::size_t lf; (lf = partial_.find(u'\n', start)) != String::npos; start = lf + 1) {
    String line = partial_.substr(start, lf - start);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  partial_.erase(0, start);
  return lines;
}

String LineAssembler::take_partial() {
  String p = std::move(partial_);
  partial_.clear();
  return p;
}

bool colour_wanted(bool is_terminal, const char* no_color, const char* term) {
  if (!is_terminal) return false;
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
  const Style& style = kStyles[static_cast<int>(kind)];
  std::string line = now_() + " " + style.mark + " " + printable(utf8, kOnTerminal);
  if (colour_) line = style.colour + line + "\x1b[0m";
  print_(std::move(line));
}

}  // namespace plx::chat
