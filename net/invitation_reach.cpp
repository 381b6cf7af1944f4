/*
 * Turns what is known about a caller's network into the invitation's address, its candidates and
 * the sentences people read, and turns the waiter's dialing results into sentences too. The
 * functions keep no state and open no sockets: each result depends on the arguments alone.
 * plan_invitation settles the address first, because the LAN list, the candidates and the wording
 * are all measured against it. The texts for the waiter share one way of writing an endpoint, so a
 * place looks the same when it is tried, when it answers and when it fails.
 */
#include "net/invitation_reach.h"

#include <algorithm>

#include "net/candidate_addresses.h"
#include "net/socket_error.h"
#include "platform/text.h"

namespace plx {
namespace {

// The separator depends on whether anything is written yet, not on the position, so empty parts at
// the front leave no stray separator. An empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, const std::string& between) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += between;
    out += p;
  }
  return out;
}

std::string place(const asio::ip::tcp::endpoint& e) {
  asio::ip::address a = e.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  }
  return LinkCandidate{a.to_string(), e.port()}.text();
}

// What `address` on the chat port means for the waiter.
std::string meaning(const std::string& address) {
  // An address that classify_ipv4 cannot place is described as reserved, so the caller is promised
  // nothing about it.
  switch (classify_ipv4(address).value_or(AddressReach::reserved)) {
    case AddressReach::global:
      return "reachable from the internet if nothing in between blocks port 4900";
    case AddressReach::loopback:
      return "only this machine can reach it";
    case AddressReach::private_network:
    case AddressReach::link_local:
      return "only machines on this LAN can reach it";
    case AddressReach::shared:
      return "only machines inside your provider's network can reach it";
    case AddressReach::reserved:
      return "an address set aside for special use: callers elsewhere cannot reach it";
  }
  return "";
}

}  // namespace

// From a minute up, the seconds left over are dropped: 5400 gives "1 h 30 min", 90 gives "1 min",
// and 3659 gives "1 h" because 59 seconds make no whole minute.
std::string duration_text(std::chrono::seconds d) {
  const long long s = d.count();
  if (s < 60) return std::to_string(s) + " s";
  const long long hours = s / 3600, minutes = (s % 3600) / 60;
  std::string out;
  if (hours > 0) out = std::to_string(hours) + " h";
  if (minutes > 0) out += (out.empty() ? "" : " ") + std::to_string(minutes) + " min";
  return out;
}

InvitationPlan plan_invitation(const InvitationFacts& f) {
  InvitationPlan plan;
  plan.address = f.control_address;
  // The mapping has three states: absent when the setting is off, present without a protocol when
  // no router opened the port, and present with one when a port is open. The external fields are
  // read only in the last.
  const bool mapped = f.mapping && f.mapping->protocol;
  const std::string outside = mapped ? f.mapping->external_address : "";
  const bool public_mapping = mapped && classify_ipv4(outside) == AddressReach::global;
  // The sentence carries no port, so an external port other than ours helps only if a key line can
  // name it: 4901 for 4900 is usable with the secure link and not without.
  const bool usable_port = mapped && (f.mapping->external_port == f.port || f.secure_link);
  if (public_mapping && usable_port && !f.host_chose_address) plan.address = outside;

  std::vector<std::string> lan;
  for (const InterfaceAddress& a : f.interfaces) {
    if (!a.loopback && a.address != plan.address) lan.push_back(a.address);
  }
  if (f.secure_link) {
    std::vector<LinkCandidate> first;
    if (mapped) first.push_back({outside, f.mapping->external_port});
    if (!f.host_ipv6.empty()) first.push_back({f.host_ipv6, f.port});
    first.push_back({plan.address, f.port});
    plan.candidates = listener_candidates(first, f.interfaces, f.ipv6, f.port);
  }
  std::vector<std::string> ipv6;
  for (const LinkCandidate& c : plan.candidates) {
    if (c.ipv6()) ipv6.push_back(c.text());
  }

  std::string line;
  // public_mapping implies that the mapping and its protocol are set, which the dereferences below
  // rely on.
  if (public_mapping && plan.address == outside) {
    const MappingOutcome& m = *f.mapping;
    line = "invited at " + outside + ":" + std::to_string(m.external_port) +
           " (mapped on your router by " + protocol_name(*m.protocol) + " " +
           (m.lifetime.count() == 0 ? std::string("until the call is answered")
                                    : "for " + duration_text(m.lifetime)) +
           ")";
  } else {
    line = "invited at " + plan.address + " (" + meaning(plan.address) + ")";
  }
  // LAN addresses are told only with a secure link, because only the key line can carry them to
  // the other side.
  if (!lan.empty() && f.secure_link) line += "; on this LAN at " + join(lan, ", ");
  if (!ipv6.empty()) line += "; over IPv6 at " + join(ipv6, ", ");
  plan.lines.push_back(line);

  if (f.host_chose_address && mapped) {
    plan.lines.push_back("the invitation names the address you set, " + f.control_address +
                         "; your router's mapping " + outside + ":" +
                         std::to_string(f.mapping->external_port) +
                         (f.secure_link ? " goes with it in the key line" : " is not named"));
  }
  // At most one of these three explanations is added. With the mapping setting off none applies,
  // and the first line stands alone.
  if (mapped && !public_mapping) {
    plan.lines.push_back("your router's outside address " + outside +
                         " is itself behind another network: callers from the internet cannot "
                         "reach you; ask the other person to call you, or use IPv6");
  } else if (public_mapping && !usable_port) {
    plan.lines.push_back("your router opened port " + std::to_string(f.mapping->external_port) +
                         ", not " + std::to_string(f.port) +
                         ": without the secure link there is no key line to name another port, "
                         "so the invitation names " +
                         plan.address + "; turn the secure link on (offer) to be reached there");
  } else if (f.mapping && !mapped) {
    plan.lines.push_back(
        "no router opened port " + std::to_string(f.port) + " (" + join(f.mapping->notes, "; ") +
        ")" +
        (classify_ipv4(plan.address) == AddressReach::global
             ? ""
             : ": callers from the internet cannot reach you; ask the other person to call you"));
  }
  return plan;
}

std::string dialing_text(const std::vector<asio::ip::tcp::endpoint>& endpoints) {
  std::vector<std::string> places;
  for (const auto& e : endpoints) places.push_back(place(e));
  return "connecting to the caller at " + join(places, ", ") +
         (places.size() > 1 ? " (the first to answer on the invitation's key wins)" : "");
}

std::string answered_text(const asio::ip::tcp::endpoint& endpoint) {
  return "the caller answered at " + place(endpoint);
}

std::string dial_failure_text(const std::vector<HappyEyeballs::Attempt>& attempts) {
  std::vector<std::string> each;
  bool private_silent = false, handshake = false;
  for (const HappyEyeballs::Attempt& a : attempts) {
    // An attempt that was given up says nothing about its place, so it is neither listed nor used
    // to guess the cause.
    if (a.error == asio::error::operation_aborted) continue;
    const SocketError e = socket_error::from_system(a.error);
    each.push_back(place(a.endpoint) + ": " + to_utf8(e.Description));
    const std::string address =
        a.endpoint.address().is_v4() ? a.endpoint.address().to_string() : "";
    const auto reach = classify_ipv4(address);
    // Refusals count here as well as timeouts. A failed handshake does not, because something
    // answered at that address and a closed router port cannot be the reason.
    if ((reach == AddressReach::private_network || reach == AddressReach::shared) &&
        e.Number != socket_error::kLinkHandshakeFailed) {
      private_silent = true;
    }
    if (e.Number == socket_error::kLinkHandshakeFailed) handshake = true;
  }
  std::string text = "could not reach the caller: " + join(each, "; ");
  if (private_silent) {
    text +=
        " (a private address from elsewhere: the caller is behind a router that did not open "
        "the port)";
  } else if (handshake) {
    text += " (someone else answered there, without the invitation's key)";
  }
  return text;
}

}  // namespace plx
