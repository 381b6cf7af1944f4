// The invitations a waiter has acted on (connected to, or turned down), so that no later wait
// acts on one again: their keys, one a line, the newest last, in a file of the program's own
// state ($XDG_STATE_HOME/parlix/answered-invitations, else
// ~/.local/state/parlix/answered-invitations). Nothing is kept in the mailbox.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace plx::chat {

class AnsweredInvitations {
 public:
  // The most keys kept; adding one more forgets the oldest.
  static constexpr std::size_t kMaxKept = 500;
  // The longest key: a longer Message-ID is kept by its digest.
  static constexpr std::size_t kMaxKeyLength = 200;

  // Reads `file`; a missing one holds nothing, and a line that is no key is skipped. Throws
  // Error naming the file when it cannot be read or is larger than kMaxKept keys can be.
  explicit AnsweredInvitations(std::filesystem::path file);

  bool contains(std::string_view key) const;
  // Adds `key` and replaces the file atomically, its directory made as needed. Throws Error
  // naming the file when it cannot be written; the key is still known to this object.
  void add(const std::string& key);

 private:
  std::filesystem::path file_;
  std::deque<std::string> keys_;
};

// The key of an invitation: its Message-ID (`message_id`, with its angle brackets) when that is
// a usable key, else "sha:" and a digest of the whole message text.
std::string invitation_key(std::string_view message_id, const String& message);

// $XDG_STATE_HOME/parlix/answered-invitations, else ~/.local/state/parlix/answered-invitations.
std::filesystem::path default_answered_file();

}  // namespace plx::chat
