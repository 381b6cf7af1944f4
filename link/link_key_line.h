// The line that carries a secure link's key in the invitation mail, after the invitation
// sentence, on a line of its own:
//
//   parlix-link: v1 addr=10.0.0.7 key=<64 hexadecimal digits>
//
// `addr` names the address of the invitation again, so that a reader can note the key without
// understanding the invitation; `key` is the 256-bit key. A reader takes the first line of
// version 1 and passes over lines of other versions, so that a later version can be sent beside
// this one. Parsing is strict: the fields in this order, one space apart; only spaces or tabs
// and a carriage return may follow the key.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "link/link_key.h"
#include "platform/value.h"

namespace plx {

// An address that can be named in the line: 1 to 255 visible ASCII characters, no asterisk.
bool nameable_in_key_line(std::u16string_view address);

// The line for `address` (nameable) and `key`, without a line end, appended to `out`. It holds
// the key: whoever holds it wipes it.
void append_key_line(std::string& out, std::string_view address, const LinkKey& key);

struct FoundKeyLine {
  String address;
  std::shared_ptr<const LinkKey> key;
  // The line in the message, with its line end if it has one.
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The first version 1 line of `message`, which may be a whole mail with its header.
std::optional<FoundKeyLine> find_key_line(std::u16string_view message);

}  // namespace plx
