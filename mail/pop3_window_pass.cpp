/*
 * Feeds a WindowScan the arrival of each message it asks about, from the memory of known ids where
 * it can and from headers otherwise. The constructor and each accepted call of headers() end in
 * walk(), which runs until the scan wants nothing more or headers must be fetched; wanted_ keeps
 * that pause between calls. The caller alternates wanted() and headers() until wanted() gives 0.
 */
#include "mail/pop3_window_pass.h"

#include <cctype>
#include <utility>

#include "mail/mail_date.h"

namespace plx {

Pop3WindowPass::Pop3WindowPass(std::int64_t count, std::vector<std::string> ids, bool top,
                               KnownArrivals& known, MailTime now, std::chrono::seconds window)
    : ids_(std::move(ids)), top_(top), known_(known), scan_(count, now, window) {
  // Before the walk, so that an id new to a mailbox seen earlier already has its arrival and needs
  // no headers.
  if (!ids_.empty()) known_.listed(ids_, now);
  walk();
}

const std::string* Pop3WindowPass::id_of(std::int64_t number) const {
  if (number < 1 || number > static_cast<std::int64_t>(ids_.size())) return nullptr;
  const std::string& id = ids_[static_cast<std::size_t>(number - 1)];
  return id.empty() ? nullptr : &id;
}

void Pop3WindowPass::walk() {
  wanted_ = 0;
  while (const std::int64_t number = scan_.wanted()) {
    if (const std::string* id = id_of(number)) {
      const KnownArrivals::Known known = known_.arrival(*id);
      if (known.known) {
        scan_.arrived(known.at);
        continue;
      }
    }
    if (top_) {
      wanted_ = number;
      return;
    }
    scan_.arrived(std::nullopt);
  }
}

void Pop3WindowPass::headers(std::optional<std::string_view> text) {
  if (wanted_ == 0) return;
  if (!text) {
    // With top_ off, walk() no longer pauses: each message without a known arrival goes to the
    // scan as undated.
    top_ = false;
    scan_.arrived(std::nullopt);
    return walk();
  }
  const std::optional<MailTime> at = arrival_in_headers(*text);
  if (const std::string* id = id_of(wanted_)) known_.read(*id, at);
  scan_.arrived(at);
  walk();
}

std::optional<std::pair<std::int64_t, std::string>> parse_uidl_line(std::string_view line) {
  std::size_t i = 0;
  std::int64_t number = 0;
  // Twelve digits at most keep the number far from overflow; a thirteenth digit then fails the
  // test for a space.
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && i < 12) {
    number = number * 10 + (line[i++] - '0');
  }
  if (i == 0 || i >= line.size() || line[i] != ' ' || number < 1) return std::nullopt;
  const std::string_view id = line.substr(i + 1);
  // RFC 1939: 1 to 70 characters from 0x21 to 0x7E.
  if (id.empty() || id.size() > 70) return std::nullopt;
  for (char c : id) {
    // Bytes from 0x80 up fail whether char is signed (negative) or not (above 0x7e).
    if (c < 0x21 || c > 0x7e) return std::nullopt;
  }
  return std::pair{number, std::string(id)};
}

}  // namespace plx
