// The mailbox reader component: counts and retrieves the messages of a POP3 mailbox.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>

#include "platform/value.h"

namespace plx {

// Member identifiers of the mailbox reader's dispatch interface.
namespace pouchly_id {
inline constexpr std::int32_t username = 0x68030000;
inline constexpr std::int32_t password = 0x68030001;
inline constexpr std::int32_t popserver = 0x68030003;
inline constexpr std::int32_t checkmail = 0x60030013;
inline constexpr std::int32_t getmessage = 0x60030017;
}  // namespace pouchly_id

// The most messages nummailretrieved can count and getmessage can number, in their 16 bits: a
// reader presents a larger mailbox from its newest message down to this many.
inline constexpr std::int64_t kMaxMessageNumber = std::numeric_limits<std::int16_t>::max();

struct PouchlyEvents {
  std::function<void(std::int16_t numberofmail)> nummailretrieved;
  std::function<void(const String& message)> messageretrieved;
  std::function<void(const String& statusinfo)> statuschange;
};

// Properties are set, never read back. Every call may throw Error. Requests may come while an
// earlier one is still being served; each is answered by its event, in order.
class Pouchly {
 public:
  virtual ~Pouchly() = default;

  virtual void set_popserver(const String& server) = 0;
  virtual void set_password(const String& password) = 0;
  virtual void set_username(const String& username) = 0;
  // Answered by nummailretrieved with the number of messages (0 for an empty mailbox).
  virtual void checkmail() = 0;
  // Answered by messageretrieved with the text of message `number`, counted from 1.
  virtual void getmessage(std::int16_t number) = 0;
};

}  // namespace plx
