// Test support: the events of a mailbox reader written down as text, in the order they come.
#pragma once

#include <string>
#include <vector>

#include "platform/pouchly.h"
#include "platform/text.h"

namespace plx::test {

// Status texts and counts ("count N") go to `heard`, retrieved messages to `messages`, UTF-8.
inline PouchlyEvents recorded_events(std::vector<std::string>& heard,
                                     std::vector<std::string>& messages) {
  return PouchlyEvents{
      .nummailretrieved =
          [&heard](std::int16_t n) { heard.push_back("count " + std::to_string(n)); },
      .messageretrieved = [&messages](const String& m) { messages.push_back(to_utf8(m)); },
      .statuschange = [&heard](const String& s) { heard.push_back(to_utf8(s)); }};
}

}  // namespace plx::test
