/*
 * Holds a table of socket calls that must fail, each row pairing a starting state and a call with
 * the error number and exact text expected. A caller brings a socket to the row's state, applies
 * the call and compares what is raised. The rows touch the socket through the Winsock interface
 * alone and do not set up the state themselves.
 */
#include "testing/winsock_misuse.h"

#include <vector>

namespace plx::testing {

std::span<const WinsockMisuse> winsock_misuses() {
  namespace st = winsock_state;
  const String kWrongPort = u"Invalid property value: a port is 0 to 65535";
  // Built on the first call and shared by later ones. The two oversize rows hold just for a socket
  // whose send limit is kMisuseSendLimit, 4096: 4097 letters x are one byte over, while 2049 of
  // U+00E9 are well under 4096 characters but take 4098 bytes in UTF-8, so a limit counted in
  // characters would let them through.
  static const std::vector<WinsockMisuse> kCases = {
      {"LocalPort -1", st::Closed, [](Winsock& s) { s.set_LocalPort(-1); }, 380, kWrongPort},
      {"LocalPort 65536", st::Closed, [](Winsock& s) { s.set_LocalPort(65536); }, 380, kWrongPort},
      {"RemotePort 65536", st::Closed, [](Winsock& s) { s.set_RemotePort(65536); }, 380,
       kWrongPort},
      {"Listen while listening", st::Listening, [](Winsock& s) { s.Listen(); }, 40006,
       u"Listen needs a closed socket"},
      {"Listen while connected", st::Connected, [](Winsock& s) { s.Listen(); }, 40006,
       u"Listen needs a closed socket"},
      {"Connect while listening", st::Listening, [](Winsock& s) { s.Connect(); }, 40006,
       u"Connect needs a closed socket"},
      {"Connect while connected", st::Connected, [](Winsock& s) { s.Connect(); }, 40006,
       u"Connect needs a closed socket"},
      {"Connect after an error", st::Error, [](Winsock& s) { s.Connect(); }, 40006,
       u"Connect needs a closed socket"},
      {"Connect without RemoteHost", st::Closed,
       [](Winsock& s) {
         // With a valid port, the host is the one thing missing; the row relies on the socket
         // arriving without a RemoteHost.
         s.set_RemotePort(1);
         s.Connect();
       },
       40014, u"Connect needs a RemoteHost"},
      {"Connect to RemotePort 0", st::Closed,
       [](Winsock& s) {
         // The reverse case: the host is given and the port is not touched, so RemotePort must
         // still be 0 on arrival.
         s.set_RemoteHost(u"127.0.0.1");
         s.Connect();
       },
       40014, u"Connect needs a RemotePort from 1 to 65535"},
      {"Accept while listening", st::Listening, [](Winsock& s) { s.Accept(1); }, 40006,
       u"Accept needs a closed socket"},
      {"Accept while connected", st::Connected, [](Winsock& s) { s.Accept(1); }, 40006,
       u"Accept needs a closed socket"},
      {"Accept of an unknown id", st::Closed, [](Winsock& s) { s.Accept(12345); }, 40014,
       u"No connection request with this id is pending"},
      {"SendData while closed", st::Closed, [](Winsock& s) { s.SendData(u"x"); }, 40006,
       u"SendData needs a connected socket"},
      {"SendData while listening", st::Listening, [](Winsock& s) { s.SendData(u"x"); }, 40006,
       u"SendData needs a connected socket"},
      {"SendData after the peer closed", st::Closing, [](Winsock& s) { s.SendData(u"x"); }, 40006,
       u"SendData needs a connected socket"},
      {"SendData after an error", st::Error, [](Winsock& s) { s.SendData(u"x"); }, 40006,
       u"SendData needs a connected socket"},
      // Refused whole, also when the queue is empty: with 10055 nothing of the text is queued.
      {"SendData of more than the socket may hold unsent", st::Connected,
       [](Winsock& s) { s.SendData(String(kMisuseSendLimit + 1, u'x')); }, 10055,
       winsock_error::kNotReadingText},
      {"SendData of fewer characters but more bytes than it may hold", st::Connected,
       [](Winsock& s) { s.SendData(String(kMisuseSendLimit / 2 + 1, u'\u00e9')); }, 10055,
       winsock_error::kNotReadingText},
      {"GetData while closed", st::Closed, [](Winsock& s) { s.GetData(); }, 40006,
       u"GetData needs a connected socket"},
      {"GetData while listening", st::Listening, [](Winsock& s) { s.GetData(); }, 40006,
       u"GetData needs a connected socket"},
      {"GetData after an error", st::Error, [](Winsock& s) { s.GetData(); }, 40006,
       u"GetData needs a connected socket"},
  };
  // The span owns nothing; it stays valid after the return because kCases is static.
  return kCases;
}

}  // namespace plx::testing
