/*
 * Turns blocking library calls into plain result structs. The search yields a Gateway whose
 * control URL and service type both mapping calls need, so it comes first. Text from the library's
 * buffers is copied into strings before its structures are freed, and the search and the adding of
 * a mapping report failure as a sentence in `note`. Adding goes through fallbacks and ends with a
 * read-back: `mapped` turns true only when the router's own entry agrees with the request.
 */
#include "net/upnp_igd.h"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <charconv>
#include <cstring>
#include <memory>

namespace plx::upnp {
namespace {

constexpr char kDescription[] = "parlix chat";
constexpr char kTcp[] = "TCP";
// UPnP error codes of AddPortMapping (WANIPConnection:2).
constexpr int kConflictInMappingEntry = 718;
constexpr int kOnlyPermanentLeasesSupported = 725;

// A text of at most `size` bytes that the library wrote into `buffer`, cut at its NUL.
std::string bounded(const char* buffer, std::size_t size) {
  // strnlen stops at `size`, so a buffer without a NUL is not read past its end.
  return std::string(buffer, strnlen(buffer, size));
}

// inet_pton takes only the full four-part form here, so a host name, an IPv6 address and an empty
// text all fail.
bool dotted_ipv4(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// Accepts a whole decimal number from 1 to 65535: "8080" gives 8080, while "", "0", "80x", " 80"
// and "65536" give nothing. The comparison of `end` is what refuses trailing characters.
std::optional<std::uint16_t> port_of(const std::string& text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// The library has no text for some codes and returns null then; the message ends after the number.
std::string refusal(const char* action, int code) {
  const char* text = strupnperror(code);
  return std::string("the router refused ") + action + " (UPnP error " + std::to_string(code) +
         (text != nullptr ? std::string(": ") + text : std::string()) + ")";
}

}  // namespace

Search find_gateway(std::chrono::milliseconds wait) {
  int error = 0;
  // The list is owned from here on, so each return below frees it. The 0 asks for IPv4, the 2 is
  // the time-to-live of the search packets.
  const std::unique_ptr<UPNPDev, void (*)(UPNPDev*)> devices(
      upnpDiscover(static_cast<int>(wait.count()), nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2,
                   &error),
      freeUPNPDevlist);
  if (!devices) {
    return {std::nullopt, "no UPnP internet gateway answered the search (SSDP) within " +
                              std::to_string(wait.count()) + " ms"};
  }
  UPNPUrls urls{};
  IGDdatas data{};
  char lan[64] = {};
  const int found = UPNP_GetValidIGD(devices.get(), &urls, &data, lan, sizeof lan);
  // A result of 0 means that there is nothing in `urls` to free. The null pointer then keeps the
  // deleter from running.
  const std::unique_ptr<UPNPUrls, void (*)(UPNPUrls*)> free_urls(found != 0 ? &urls : nullptr,
                                                                 FreeUPNPUrls);
  // 0 is no gateway, 3 a UPnP device that is not recognised as one, and 2 below a gateway without
  // a connection.
  if (found == 0 || found == 3) {
    return {std::nullopt, "a UPnP device answered, but it is not an internet gateway"};
  }
  if (found == 2) {
    return {std::nullopt, "the UPnP gateway says it is not connected to the internet"};
  }
  // Copies, because `urls` is freed when this function returns.
  Gateway g{bounded(urls.controlURL, MINIUPNPC_URL_MAXSIZE),
            bounded(data.first.servicetype, MINIUPNPC_URL_MAXSIZE),
            bounded(lan, sizeof lan),
            {}};
  char outside[40] = {};
  const int r = UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, outside);
  g.outside_address = bounded(outside, sizeof outside);
  if (r != UPNPCOMMAND_SUCCESS) return {std::nullopt, refusal("GetExternalIPAddress", r)};
  // A successful call does not prove that the text is an address; an empty one stops here.
  if (!dotted_ipv4(g.outside_address)) {
    return {std::nullopt, "the UPnP gateway gave no IPv4 address as its outside address"};
  }
  return {std::move(g), ""};
}

// Makes up to three requests: the wanted port with the lease, the same without an end after error
// 725, and a port of the router's choice after error 718. `granted` holds the port's text through
// all of them.
Added add_mapping(const Gateway& gateway, std::uint16_t external_port,
                  const std::string& internal_address, std::uint16_t internal_port,
                  std::uint32_t lease) {
  const std::string wanted = std::to_string(external_port);
  const std::string inner = std::to_string(internal_port);
  const char* control = gateway.control_url.c_str();
  const char* service = gateway.service_type.c_str();
  Added added;
  added.lease = lease;
  std::string granted = wanted;
  int r =
      UPNP_AddPortMapping(control, service, wanted.c_str(), inner.c_str(), internal_address.c_str(),
                          kDescription, kTcp, nullptr, std::to_string(added.lease).c_str());
  if (r == kOnlyPermanentLeasesSupported) {
    // Kept in the result too: a caller that asked for 3600 seconds sees 0 and knows that the
    // mapping will not expire.
    added.lease = 0;
    r = UPNP_AddPortMapping(control, service, wanted.c_str(), inner.c_str(),
                            internal_address.c_str(), kDescription, kTcp, nullptr, "0");
  }
  // Tested after the retry, not instead of it, since the permanent request can meet the conflict
  // as well. The lease sent below is then already 0.
  if (r == kConflictInMappingEntry) {
    // Room for five digits and a NUL, as the largest port is 65535.
    char reserved[6] = {};
    r = UPNP_AddAnyPortMapping(control, service, wanted.c_str(), inner.c_str(),
                               internal_address.c_str(), kDescription, kTcp, nullptr,
                               std::to_string(added.lease).c_str(), reserved);
    granted = bounded(reserved, sizeof reserved);
    // Returns here because the check below would name AddPortMapping as the refused action.
    if (r != UPNPCOMMAND_SUCCESS) {
      added.note = "port " + wanted + " is another machine's on the router, and " +
                   refusal("AddAnyPortMapping", r);
      return added;
    }
  }
  if (r != UPNPCOMMAND_SUCCESS) {
    added.note = refusal("AddPortMapping", r);
    return added;
  }
  const std::optional<std::uint16_t> port = port_of(granted);
  if (!port) {
    added.note = "the UPnP gateway granted a port that is none";
    return added;
  }
  // The library is told no sizes, so each buffer must be at least as large as its header asks.
  char client[40] = {}, client_port[6] = {}, description[80] = {}, enabled[4] = {},
       duration[16] = {};
  r = UPNP_GetSpecificPortMappingEntry(control, service, granted.c_str(), kTcp, nullptr, client,
                                       client_port, description, enabled, duration);
  if (r != UPNPCOMMAND_SUCCESS) {
    added.note = "the UPnP gateway does not show the mapping it granted: " +
                 refusal("GetSpecificPortMappingEntry", r);
    return added;
  }
  const std::string mapped_to = bounded(client, sizeof client);
  const std::string mapped_port = bounded(client_port, sizeof client_port);
  // The address is compared as text, the port as a number: "08080" equals 8080, and a text that is
  // no port equals nothing.
  if (mapped_to != internal_address || port_of(mapped_port) != internal_port) {
    // Only a dotted IPv4 address is quoted; other text in the client field stays out of the note.
    added.note = "the UPnP gateway maps port " + granted + " to another machine (" +
                 (dotted_ipv4(mapped_to) ? mapped_to : std::string("an address that is none")) +
                 "), not to this one (" + internal_address + ")";
    return added;
  }
  added.mapped = true;
  added.external_port = *port;
  return added;
}

// Pass Added::external_port, which after a conflict can differ from the port asked for. A refusal
// by the router is not reported.
void delete_mapping(const Gateway& gateway, std::uint16_t external_port) {
  UPNP_DeletePortMapping(gateway.control_url.c_str(), gateway.service_type.c_str(),
                         std::to_string(external_port).c_str(), kTcp, nullptr);
}

}  // namespace plx::upnp
