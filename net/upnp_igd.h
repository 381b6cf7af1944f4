// UPnP IGD through Debian's libminiupnpc: find the internet gateway by SSDP, read its outside
// address, add and delete a TCP port mapping by SOAP. Every call blocks (the library's own
// time-outs bound it) and so runs on a BlockingWorker, never on the loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace plx::upnp {

struct Gateway {
  std::string control_url;
  std::string service_type;
  std::string lan_address;      // ours, as the library saw it towards the gateway
  std::string outside_address;  // dotted IPv4, checked
};

struct Search {
  std::optional<Gateway> gateway;
  std::string note;  // why there is none, for a person
};

// Searches for `wait` (SSDP), then asks the first gateway found for its outside address.
Search find_gateway(std::chrono::milliseconds wait);

struct Added {
  bool mapped = false;
  std::uint16_t external_port = 0;
  std::uint32_t lease = 0;  // seconds; 0: the router keeps it until it is deleted
  std::string note;         // why not, for a person
};

// Maps `external_port` (or, when that one is another machine's, any port the gateway gives:
// AddAnyPortMapping) to internal_address:internal_port for `lease` seconds, and checks with
// GetSpecificPortMappingEntry that the gateway maps it to exactly that.
Added add_mapping(const Gateway& gateway, std::uint16_t external_port,
                  const std::string& internal_address, std::uint16_t internal_port,
                  std::uint32_t lease);

void delete_mapping(const Gateway& gateway, std::uint16_t external_port);

}  // namespace plx::upnp
