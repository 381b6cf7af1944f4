/*
 * Turns the date texts found in mail into UTC seconds and writes moments back as header dates.
 * Both readers split their text into words, read day and year by their own rules, and hand the
 * pieces to compose(), which checks the rest and shifts the result to UTC. arrival_in_headers()
 * chooses a header field and passes its date part to parse_mail_date(). A text that fails a check
 * gives an empty optional, and no state is kept between calls.
 */
#include "mail/mail_date.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace plx {
namespace {

using namespace std::chrono;

// std::tolower() is undefined for negative values other than EOF, and a char above 127 may be
// negative, so the byte passes through unsigned char.
char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The number in `text` when it is 1 to `max_digits` digits and nothing else.
std::optional<int> number(std::string_view text, std::size_t max_digits) {
  // The length limit also bounds the value: callers ask for at most four digits, so it stays
  // within 9999 and cannot overflow.
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// As RFC 5322 writes them; read without regard to case.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                   "Thu", "Fri", "Sat"};  // from Sunday, as C

std::optional<unsigned> month_of(std::string_view name) {
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (same_letters(name, kMonths[i])) return i + 1;
  }
  return std::nullopt;
}

bool is_weekday(std::string_view name) {
  for (std::string_view day : kDays) {
    if (same_letters(name, day)) return true;
  }
  return false;
}

// The zone's offset east of UTC in minutes.
std::optional<int> zone_offset(std::string_view zone) {
  // A numeric zone is a sign and four digits: "+0130" gives 1 * 60 + 30 = 90, "-0500" gives -300.
  if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
    const auto hours = number(zone.substr(1, 2), 2);
    const auto minutes = number(zone.substr(3, 2), 2);
    if (!hours || !minutes || *minutes > 59) return std::nullopt;
    const int offset = *hours * 60 + *minutes;
    return zone[0] == '-' ? -offset : offset;
  }
  struct Named {
    std::string_view name;
    int hours;
  };
  static constexpr std::array<Named, 10> kZones = {{{"UT", 0},
                                                    {"GMT", 0},
                                                    {"EST", -5},
                                                    {"EDT", -4},
                                                    {"CST", -6},
                                                    {"CDT", -5},
                                                    {"MST", -7},
                                                    {"MDT", -6},
                                                    {"PST", -8},
                                                    {"PDT", -7}}};
  for (const Named& named : kZones) {
    if (same_letters(zone, named.name)) return named.hours * 60;
  }
  return std::nullopt;
}

// "hh:mm" or "hh:mm:ss" as seconds after midnight.
std::optional<int> time_of_day(std::string_view text) {
  std::vector<int> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    // For the last part colon is npos, and substr() cuts the length down to what is left. An empty
    // part, as in "23:", is refused by number().
    const auto part = number(text.substr(start, colon - start), 2);
    if (!part) return std::nullopt;
    parts.push_back(*part);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  const int seconds = parts.size() == 3 ? parts[2] : 0;
  if (parts[0] > 23 || parts[1] > 59 || seconds > 60) return std::nullopt;
  return parts[0] * 3600 + parts[1] * 60 + std::min(seconds, 59);  // a leap second: its minute
}

std::optional<MailTime> compose(int year, std::string_view month_name, int day,
                                std::string_view time, std::string_view zone) {
  const auto month = month_of(month_name);
  const auto seconds = time_of_day(time);
  const auto offset = zone_offset(zone);
  if (!month || !seconds || !offset || day < 1) return std::nullopt;
  const year_month_day date{std::chrono::year(year), std::chrono::month(*month),
                            std::chrono::day(static_cast<unsigned>(day))};
  // sys_days would count an impossible day on into the next month, making 31 Feb 2026 the 3rd of
  // March, so it is refused first.
  if (!date.ok()) return std::nullopt;
  // East is ahead of UTC, so the offset is taken off: 00:49:06 +0130 is 2946 - 5400 = -2454
  // seconds, which is 23:19:06 the day before.
  return sys_days(date) + std::chrono::seconds(*seconds) - minutes(*offset);
}

// The words of a date, without comments; commas separate like blanks.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (depth > 0) {
      // A backslash quotes the next character, so an escaped parenthesis leaves the depth alone.
      // Comments nest, and one never closed swallows the rest.
      if (c == '\\') ++i;
      if (c == '(') ++depth;
      if (c == ')') --depth;
      continue;
    }
    if (c == '(') {
      depth = 1;
    } else if (c != ',' && !std::isspace(static_cast<unsigned char>(c))) {
      word += c;
      continue;
    }
    // A moved-from string has no promised content, so clear() empties it for the next word.
    if (!word.empty()) words.push_back(std::move(word)), word.clear();
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::optional<MailTime> parse_mail_date(std::string_view text) {
  std::vector<std::string> words = words_of(text);
  std::size_t i = 0;
  if (!words.empty() && words[0].size() >= 3 && is_weekday(std::string_view(words[0]).substr(0, 3)))
    ++i;
  // Day, month, year, time and zone must remain; without a zone there are four words and the date
  // is refused.
  if (words.size() - i != 5) return std::nullopt;
  const auto day = number(words[i], 2);
  auto year = number(words[i + 2], 4);
  if (!day || !year) return std::nullopt;
  // The count of digits decides: 26 becomes 2026, 99 becomes 1999 and 126 becomes 2026, while
  // "0026" stays year 26.
  if (words[i + 2].size() == 2) *year += *year < 50 ? 2000 : 1900;
  if (words[i + 2].size() == 3) *year += 1900;
  return compose(*year, words[i + 1], *day, words[i + 3], words[i + 4]);
}

std::optional<MailTime> parse_internal_date(std::string_view text) {
  text = trimmed(text);
  const std::size_t dash1 = text.find('-');
  // Only the first two dashes part the fields, since the zone may bring a third: in "17-Jul-1996
  // 02:44:25 -0700" they stand at 2 and 6, with "Jul" between.
  const std::size_t dash2 = dash1 == std::string_view::npos ? dash1 : text.find('-', dash1 + 1);
  if (dash2 == std::string_view::npos) return std::nullopt;
  const auto day = number(text.substr(0, dash1), 2);
  const std::vector<std::string> rest = words_of(text.substr(dash2 + 1));
  if (!day || rest.size() != 3 || rest[0].size() != 4) return std::nullopt;
  const auto year = number(rest[0], 4);
  if (!year) return std::nullopt;
  return compose(*year, text.substr(dash1 + 1, dash2 - dash1 - 1), *day, rest[1], rest[2]);
}

std::optional<MailTime> arrival_in_headers(std::string_view headers) {
  std::optional<std::string> received;
  std::optional<std::string> date;
  std::string* open = nullptr;  // the field whose folded lines are being gathered
  while (!headers.empty()) {
    const std::size_t end = headers.find('\n');
    std::string_view line = headers.substr(0, end);
    headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {
      // The line keeps its leading blank, which parts its words from those before.
      if (open) open->append(line);
      continue;
    }
    open = nullptr;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trimmed(line.substr(0, colon));
    std::optional<std::string>* field = same_letters(name, "received") ? &received
                                        : same_letters(name, "date")   ? &date
                                                                       : nullptr;
    // The first field of each name wins. A later one leaves open null, so its folded lines are
    // dropped instead of joining the first.
    if (field && !*field) {
      field->emplace(line.substr(colon + 1));
      open = &**field;
    }
  }
  if (received) {
    // The stamp follows the last semicolon. With no semicolon or an unreadable stamp, control goes
    // on to the Date field.
    const std::size_t semicolon = received->rfind(';');
    if (semicolon != std::string::npos) {
      if (auto when = parse_mail_date(std::string_view(*received).substr(semicolon + 1)))
        return when;
    }
  }
  if (date) return parse_mail_date(*date);
  return std::nullopt;
}

std::string rfc5322_date(std::chrono::system_clock::time_point when) {
  // floor rounds down before 1970 too, where a duration cast would round up, so moment - day stays
  // within 0 to 86399 seconds.
  const auto moment = floor<seconds>(when);
  const sys_days day = floor<days>(moment);
  const year_month_day date(day);
  const hh_mm_ss time(moment - day);
  const std::string_view weekday_name = kDays[weekday(day).c_encoding()];
  const std::string_view month_name = kMonths[static_cast<unsigned>(date.month()) - 1];
  char text[48];
  // A string view promises no closing NUL, so each name goes in with its length.
  std::snprintf(text, sizeof text, "%.*s, %02u %.*s %04d %02d:%02d:%02d +0000",
                static_cast<int>(weekday_name.size()), weekday_name.data(),
                static_cast<unsigned>(date.day()), static_cast<int>(month_name.size()),
                month_name.data(), static_cast<int>(date.year()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

MailTime wall_now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

}  // namespace plx
