// POP3 retrieval of a 10 MiB message from a private Dovecot: the mailbox reader component
// against curl fetching the same message from the same server in the same run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/figures.h"

namespace plx::bench {

// 10 MiB of 76-character lines under a small header.
std::string big_message();

// Seconds from checkmail to the whole message (at least `expected_units` long) in
// messageretrieved, on a fresh mailbox reader of parlix's own over POP3S to 127.0.0.1:port,
// trusting `ca_file`. Throws when it does not come within a minute.
double reader_seconds(std::uint16_t port, const std::string& user, const std::string& password,
                      const std::string& ca_file, std::size_t expected_units);

// Best of `repeat` retrievals each way, over POP3S; the figure says why when Dovecot or curl
// cannot run here.
Figure pop3_retrieval(int repeat);

}  // namespace plx::bench
