/*
 * Extracts from a retrieved message the facts shown about an invitation, and matches a sender
 * against a list of known addresses. A message counts only if it holds the fixed sentence and
 * findcallerip finds an address in it; after that missing headers leave fields empty but do not
 * reject it. The header block is cut off first, so that lines in the body cannot pass for headers.
 */
#include "chat/received_invitation.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "chat/answered_invitations.h"
#include "platform/invitation.h"
#include "platform/text.h"

namespace plx::chat {
namespace {

constexpr std::u16string_view kSentence = u"you have received a request to connect from *";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  // Without this test a blank text would reach substr with npos as its start, which throws.
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

// The unfolded value of the first header `name` (lower case, with its colon) in `headers`.
std::string header(std::string_view headers, std::string_view name) {
  std::string value;
  bool in = false;
  std::size_t start = 0;
  while (start < headers.size()) {
    std::size_t end = headers.find('\n', start);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    const bool folded = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (in && folded) {
      value += " " + trimmed(line);
      continue;
    }
    // The first line that is not folded ends the value, so a second header of the same name is
    // ignored.
    if (in) break;
    // Header names match in any case: "FROM: ann" is found by "from:". The colon in `name` keeps a
    // longer header name from matching.
    if (lower(line.substr(0, name.size())) == name) {
      in = true;
      value = trimmed(line.substr(name.size()));
    }
  }
  return value;
}

// The longest name or address shown, in bytes: a From line can be as long as the message.
constexpr std::size_t kMaxShown = 200;

// `s` cut to kMaxShown bytes, at a character's start, with "..." where it was cut.
std::string bounded(std::string s) {
  if (s.size() <= kMaxShown) return s;
  // s[200] exists because the text is longer than that. If it is a UTF-8 continuation byte, the
  // cut moves back to the start of its character: with a two-byte character at 199 and 200 the cut
  // becomes 199. The dots come on top, so the result has at most 203 bytes.
  std::size_t cut = kMaxShown;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  s.resize(cut);
  return s + "...";
}

// "Ann Example <ann@example.org>" or "ann@example.org": the name and the address.
void split_from(const std::string& from, std::string& name, std::string& address) {
  // The last brackets count, so a '<' inside the display name does no harm. Without a proper pair
  // the whole text is the address and `name` is left as it was.
  const auto open = from.rfind('<');
  const auto close = from.rfind('>');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    address = trimmed(from);
    return;
  }
  address = trimmed(std::string_view(from).substr(open + 1, close - open - 1));
  name = trimmed(std::string_view(from).substr(0, open));
  // Only the outer quotes go; backslash escapes between them stay as written.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
  }
}

}  // namespace

std::optional<ReceivedInvitation> read_invitation(const String& message) {
  if (message.find(kSentence) == String::npos) return std::nullopt;
  const std::optional<String> ip = findcallerip(message);
  if (!ip) return std::nullopt;
  const std::string text = to_utf8(message);
  std::size_t end = text.find("\n\n");
  const std::size_t crlf = text.find("\r\n\r\n");
  // Whichever blank line comes first ends the headers, since a body may contain the other style.
  // Without a blank line the header block is taken as empty.
  if (crlf != std::string::npos && (end == std::string::npos || crlf < end)) end = crlf;
  const std::string_view headers =
      std::string_view(text).substr(0, end == std::string::npos ? 0 : end + 1);
  ReceivedInvitation facts;
  facts.caller_ip = *ip;
  split_from(header(headers, "from:"), facts.from_name, facts.from_address);
  facts.from_name = bounded(std::move(facts.from_name));
  facts.from_address = bounded(std::move(facts.from_address));
  facts.arrived = arrival_in_headers(headers);
  facts.key = invitation_key(header(headers, "message-id:"), message);
  return facts;
}

bool is_known_sender(const std::string& address, const std::vector<std::string>& known) {
  const std::string wanted = lower(trimmed(address));
  // A message without an address must not match a blank entry in the list.
  if (wanted.empty()) return false;
  return std::any_of(known.begin(), known.end(),
                     [&](const std::string& k) { return lower(trimmed(k)) == wanted; });
}

}  // namespace plx::chat
