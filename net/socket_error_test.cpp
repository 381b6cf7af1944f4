/*
 * Runs a table of failures through both from_system() and to_error() and compares each result with
 * the number and text expected. The numbers are literals rather than the header's constants, so
 * that changing a constant by mistake fails here.
 */
#include "net/socket_error.h"

#include <gtest/gtest.h>
#include <asio/error.hpp>

namespace plx {
namespace {

TEST(SocketErrorTest, FailuresOfTheSystemHaveTheirNumbersAndTexts) {
  struct Case {
    const char* name;
    std::error_code code;
    std::int16_t number;
    String description;
  };
  // Two rows expect 10054, as a reset and a broken pipe are reported alike. The last row uses a
  // code that the lookup table lacks, to reach the general failure; its text after the prefix is
  // the system's own message, so it depends on the platform's wording.
  const Case kCases[] = {
      {"refused", asio::error::connection_refused, 10061,
       u"The remote host refused the connection"},
      {"reset", asio::error::connection_reset, 10054, u"The remote host reset the connection"},
      {"send to a peer that is gone", asio::error::broken_pipe, 10054,
       u"The remote host reset the connection"},
      {"aborted", asio::error::connection_aborted, 10053, u"The connection was aborted"},
      {"timed out", asio::error::timed_out, 10060, u"The connection timed out"},
      {"host unreachable", asio::error::host_unreachable, 10065,
       u"There is no route to the remote host"},
      {"network unreachable", asio::error::network_unreachable, 10051,
       u"The network of the remote host cannot be reached"},
      {"no such name", asio::error::host_not_found, 11001, u"Host not found"},
      {"no answer", asio::error::host_not_found_try_again, 11002,
       u"Host not found: the name server did not answer"},
      {"name server failed", asio::error::no_recovery, 11003,
       u"Host not found: the name server failed"},
      {"address in use", asio::error::address_in_use, 10048, u"The port is already in use"},
      {"privileged port", asio::error::access_denied, 10013, u"Permission denied for this port"},
      {"anything else", asio::error::no_buffer_space, 10050,
       u"Network failure: No buffer space available"},
  };
  for (const Case& c : kCases) {
    // The expectations below do not stop the loop, so the trace tells which row failed.
    SCOPED_TRACE(c.name);
    const SocketError e = socket_error::from_system(c.code);
    EXPECT_EQ(e.Number, c.number);
    EXPECT_EQ(e.Description, c.description);
    // Built from the expected number, not from e.Number: for 10050 it is 0x800A2742.
    EXPECT_EQ(e.Scode,
              static_cast<std::int32_t>(0x800A0000u | static_cast<std::uint16_t>(c.number)));
    EXPECT_EQ(e.Source, u"Winsock");
    const Error thrown = socket_error::to_error(c.code);
    EXPECT_EQ(thrown.number(), c.number);
    EXPECT_EQ(thrown.description(), c.description);
  }
}

}  // namespace
}  // namespace plx
