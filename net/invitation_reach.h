// How a caller is reached: what its invitation names (the address in the sentence, the
// candidates of the key line) given what the router did, what the caller is told about it, and
// what the one who waits is told about the places it tried.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "link/link_key_line.h"
#include "net/blocking_worker.h"
#include "net/happy_eyeballs.h"
#include "net/local_address.h"
#include "net/port_mapping.h"

namespace plx {

// What one factory's sender and sockets share about reaching the caller.
struct ReachContext {
  // The factory's setting: ask the router to open the chat port for each invitation.
  bool map_port = false;
  // Made for the first mapping; every mapping of the factory shares the one thread.
  std::shared_ptr<BlockingWorker> upnp;
  // The mapping asked for with the invitation sent last; the next Listen takes it, and from
  // then on it lives as long as that listener.
  std::shared_ptr<PortMapping> offered;
  // Told what a person should know: where the invitation invites and how, a mapping lost, the
  // places a Connect tries and which one answered. `component` is the design name of the
  // component it concerns ("qemail", "Winsock11", "Winsock12"). May be empty.
  std::function<void(const std::string& component, const std::string& text)> told;

  void tell(const std::string& component, const std::string& text) const {
    if (told) told(component, text);
  }
};

struct InvitationFacts {
  // The mapping's outcome; nothing when the setting is off.
  std::optional<MappingOutcome> mapping;
  bool secure_link = false;  // a key line goes with the invitation
  // The address the control put in the invitation (the socket's LocalIP rule, or the host's).
  std::string control_address;
  bool host_chose_address = false;  // set_advertised_address: the host's choice is kept
  std::string host_ipv6;            // an IPv6 address the host advertised, if any
  std::vector<InterfaceAddress> interfaces;
  std::vector<std::string> ipv6;
  std::uint16_t port = 0;
};

struct InvitationPlan {
  std::string address;                    // for the sentence: one IPv4 address
  std::vector<LinkCandidate> candidates;  // for the key line; none without a secure link
  // For the caller: the first says where it invited and how, the others what it means.
  std::vector<std::string> lines;
};

InvitationPlan plan_invitation(const InvitationFacts& facts);

// "1 h", "30 min", "1 h 30 min", "45 s".
std::string duration_text(std::chrono::seconds duration);

// For the one who waits: the places it tries.
std::string dialing_text(const std::vector<asio::ip::tcp::endpoint>& endpoints);
// The place that answered.
std::string answered_text(const asio::ip::tcp::endpoint& endpoint);
// Why no place answered: each place and its failure, and the likely cause.
std::string dial_failure_text(const std::vector<HappyEyeballs::Attempt>& attempts);

}  // namespace plx
