/*
 * Keeps messages in nested maps behind one mutex, which each method that touches them holds for
 * its whole run. One counter numbers the messages of all users, so a removed message does not free
 * its key for a later one. Reading a message that is gone throws, while removing one does nothing.
 */
#include "maildrop/memory_store.h"

#include <cstdio>
#include <stdexcept>

namespace plx::maildrop {

void MemoryStore::deliver(const std::vector<std::string>& users, std::string_view message) {
  const std::lock_guard lock(mutex_);
  for (const std::string& user : users) {
    // Fixed width keeps the map's order the order of arrival.
    char key[32];
    // The counter goes up first, so the first key is m00000000000000000001.
    std::snprintf(key, sizeof key, "m%020llu", ++next_);
    boxes_[user][key] = std::string(message);
  }
}

std::vector<StoredMessage> MemoryStore::list(const std::string& user) {
  const std::lock_guard lock(mutex_);
  std::vector<StoredMessage> out;
  const auto box = boxes_.find(user);
  if (box == boxes_.end()) return out;
  // The key doubles as the unique id.
  for (const auto& [key, text] : box->second) out.push_back({key, key, text.size()});
  return out;
}

std::string MemoryStore::read(const std::string& user, const std::string& key) {
  const std::lock_guard lock(mutex_);
  const auto box = boxes_.find(user);
  if (box != boxes_.end()) {
    const auto message = box->second.find(key);
    if (message != box->second.end()) return message->second;
  }
  throw std::runtime_error("the message is gone");
}

void MemoryStore::remove(const std::string& user, const std::string& key) {
  const std::lock_guard lock(mutex_);
  const auto box = boxes_.find(user);
  if (box != boxes_.end()) box->second.erase(key);
}

}  // namespace plx::maildrop
