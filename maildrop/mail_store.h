// Where the drop keeps its mail: one mailbox per user.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace plx::maildrop {

struct StoredMessage {
  std::string key;   // names the message in read() and remove()
  std::string uid;   // unique and stable: 1 to 70 characters from 0x21 to 0x7E
  std::size_t size;  // octets
};

// deliver() runs on the drop's worker threads, several at once and beside the other calls,
// which come from the loop: a store must allow that.
class MailStore {
 public:
  virtual ~MailStore() = default;
  // Makes the mailbox ready to take a message, or throws std::runtime_error when it cannot
  // take one now: asked for each recipient as it is named, so that a box that cannot store
  // is refused for itself alone.
  virtual void prepare(const std::string& user) = 0;
  // Stores one copy of `message` in each mailbox, or none: returns only once every copy is
  // kept for good (for a Maildir: written, flushed to the disk and renamed into new/); throws
  // std::runtime_error when a copy cannot be stored, having removed those stored already.
  virtual void deliver(const std::vector<std::string>& users, std::string_view message) = 0;
  // The messages of a mailbox, oldest first; empty for a mailbox that does not exist yet.
  virtual std::vector<StoredMessage> list(const std::string& user) = 0;
  // Throws std::runtime_error when the message is gone.
  virtual std::string read(const std::string& user, const std::string& key) = 0;
  // Throws std::runtime_error when it cannot be removed; one already gone is no error.
  virtual void remove(const std::string& user, const std::string& key) = 0;
};

}  // namespace plx::maildrop
