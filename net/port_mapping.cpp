/*
 * Asks the router to forward a TCP port to this machine, reports the outcome once and then renews
 * the mapping until close(). begin() starts PCP and the UPnP search side by side; a router that
 * answers PCP with an unsupported version is asked by NAT-PMP, and UPnP adds a mapping only after
 * both UDP protocols are out. advance() makes that choice, finish() reports it, and a mapping that
 * later fails goes to lose(). Handlers run on the io_context through guarded(). Blocking UPnP
 * calls run on the worker, which shares only upnp_shared_ with this object, under its mutex.
 */
#include "net/port_mapping.h"

#include <arpa/inet.h>
#define ENABLE_STRNATPMPERR
#include <natpmp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include <asio/post.hpp>

namespace plx {

// Held by natpmp_, which is also a state: once it is set, the PCP handlers that are still pending
// do nothing.
struct NatPmpSession {
  natpmp_t n{};
};

namespace {

// A lease longer than this is renewed as if it were this long: a router that grants years
// must not keep a mapping of ours unrenewed, and a renewal it forgot is noticed within a day.
constexpr std::chrono::seconds kLongestLease{24 * 3600};
// Half of a 1 s lease is 0 in whole seconds; without this floor the renewal timer would fire at
// once, over and over.
constexpr std::chrono::seconds kShortestRenewal{1};

std::string dotted(const pcp::Ipv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

// s_addr is in network order, so copying its bytes puts the first number of the dotted form first.
std::optional<pcp::Ipv4> ipv4_of(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  pcp::Ipv4 out{};
  std::memcpy(out.data(), &a.s_addr, 4);
  return out;
}

std::string ms(std::chrono::milliseconds t) {
  return std::to_string(t.count()) + " ms";
}

}  // namespace

const char* protocol_name(MappingProtocol protocol) {
  switch (protocol) {
    case MappingProtocol::pcp:
      return "PCP";
    case MappingProtocol::natpmp:
      return "NAT-PMP";
    case MappingProtocol::upnp:
      return "UPnP";
  }
  return "";
}

// The same machine, address and port give the same nonce, so a restarted process can renew or
// delete the mapping it made before: a PCP router ties a mapping to its nonce. The id goes in only
// through SHA-256, whose first 12 of 32 bytes become the nonce.
pcp::Nonce stable_nonce(const std::string& internal_address, std::uint16_t port) {
  pcp::Nonce nonce{};
  std::ifstream file("/etc/machine-id");
  std::ostringstream id;
  id << file.rdbuf();
  const std::string secret = id.str();
  // A missing or short id gives a random nonce, different on another call. begin() therefore
  // computes it once and keeps it in pcp_request_ for retries, renewals and the deletion.
  if (secret.size() < 16) {
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) nonce.fill(0x5a);
    return nonce;
  }
  const std::string input =
      "parlix PCP nonce\n" + secret + "\n" + internal_address + "\n" + std::to_string(port);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  std::copy(digest, digest + nonce.size(), nonce.begin());
  return nonce;
}

PortMapping::PortMapping(asio::io_context& io, std::shared_ptr<BlockingWorker> upnp,
                         MappingRequest request, MappingTimes times, Done done)
    : io_(io),
      upnp_(std::move(upnp)),
      request_(std::move(request)),
      times_(times),
      done_callback_(std::move(done)),
      pcp_socket_(io),
      natpmp_socket_(io),
      retry_timer_(io),
      deadline_timer_(io),
      upnp_timer_(io),
      renewal_timer_(io) {}

// `f(*this, args...)` from a completion handler, unless this object is gone or closed.
template <class F>
auto PortMapping::guarded(F f) {
  // The weak pointer keeps a pending handler from holding the object alive; the locked one keeps
  // it alive while f runs, even if f makes the owner let go of it.
  return [weak = weak_from_this(), f = std::move(f)](auto&&... args) {
    const std::shared_ptr<PortMapping> self = weak.lock();
    if (self && !self->closed_) f(*self, std::forward<decltype(args)>(args)...);
  };
}

std::shared_ptr<PortMapping> PortMapping::start(asio::io_context& io,
                                                std::shared_ptr<BlockingWorker> upnp,
                                                MappingRequest request, MappingTimes times,
                                                Done done) {
  // guarded() uses weak_from_this(), which works only once a shared_ptr owns the object, so the
  // work starts here and not in the constructor. The caller must keep the result: dropping the
  // last pointer closes the mapping.
  std::shared_ptr<PortMapping> m(
      new PortMapping(io, std::move(upnp), std::move(request), times, std::move(done)));
  // Nothing is reported from inside start().
  asio::post(io, m->guarded([](PortMapping& self) { self.begin(); }));
  return m;
}

PortMapping::~PortMapping() {
  close();
}

void PortMapping::begin() {
  const std::optional<pcp::Ipv4> client = ipv4_of(request_.internal_address);
  std::error_code ec;
  const asio::ip::address_v4 gateway = asio::ip::make_address_v4(request_.gateway, ec);
  // Filled in even when the address did not parse. The zeros then stand in for it but are not
  // sent, since the check below returns first.
  pcp_request_ = pcp::MapRequest{stable_nonce(request_.internal_address, request_.port),
                                 client.value_or(pcp::Ipv4{}), request_.port, request_.port,
                                 static_cast<std::uint32_t>(request_.lifetime.count())};
  // Started before any UDP step can fail, so the search uses the time that PCP and NAT-PMP take.
  if (upnp_) search_upnp();
  if (ec || !client)
    return udp_failed("the router's address is not IPv4: PCP and NAT-PMP not asked");
  pcp_socket_.open(asio::ip::udp::v4(), ec);
  // Non-blocking, so a send cannot hold up the io_context's thread.
  if (!ec) pcp_socket_.non_blocking(true, ec);
  // Connected, so that only the router's answers arrive and a router without PCP or NAT-PMP
  // is told at once by its "port unreachable".
  if (!ec) pcp_socket_.connect({gateway, pcp::kServerPort}, ec);
  if (ec) return udp_failed("PCP: cannot ask the router: " + ec.message());
  // One deadline for PCP and NAT-PMP together: start_natpmp() does not set it again.
  deadline_timer_.expires_after(times_.udp_deadline);
  deadline_timer_.async_wait(guarded([](PortMapping& self, const std::error_code& e) {
    // The state is tested as well as the error, because a handler already queued when its timer is
    // cancelled still runs without one.
    if (e || self.udp_over_ || self.udp_phase_ == Phase::idle) return;
    self.udp_failed(std::string(self.natpmp_ ? "NAT-PMP" : "PCP") + ": no answer within " +
                    ms(self.times_.udp_deadline));
  }));
  retry_interval_ = times_.first_retry;
  send_pcp();
  receive_pcp();
}

// Each retry repeats the same request after twice the wait. With a first_retry of 250 ms the sends
// fall at 0, 250, 750 and 1750 ms, until an answer or the deadline stops them.
void PortMapping::send_pcp() {
  const auto bytes = pcp::encode(pcp_request_);
  std::error_code ec;
  pcp_socket_.send(asio::buffer(bytes), 0, ec);  // a lost datagram is what the retries are for
  pcp_retry(retry_interval_);
}

void PortMapping::pcp_retry(std::chrono::milliseconds after) {
  retry_timer_.expires_after(after);
  retry_timer_.async_wait(guarded([](PortMapping& self, const std::error_code& e) {
    // natpmp_wait() uses the same timer, so a late PCP retry must not send once NAT-PMP has taken
    // over.
    if (e || self.natpmp_ || self.udp_phase_ == Phase::idle) return;
    self.retry_interval_ *= 2;
    self.send_pcp();
  }));
}

void PortMapping::receive_pcp() {
  pcp_socket_.async_receive(
      asio::buffer(pcp_buffer_),
      guarded([](PortMapping& self, const std::error_code& e, std::size_t size) {
        // An abort comes from our own cancel or close and says nothing about the router.
        if (e == asio::error::operation_aborted || self.natpmp_) return;
        // Tested before the other errors: during a renewal the outcome is already reported, so a
        // failure must reach lose() and not start the search for another protocol.
        if (e && self.udp_phase_ == Phase::renewing) {
          return self.lose("the router did not renew the mapping (PCP: " + e.message() + ")");
        }
        // NAT-PMP listens on the same port, so a closed port settles both and NAT-PMP is not
        // tried.
        if (e == asio::error::connection_refused) {
          return self.udp_failed("PCP and NAT-PMP: the router refuses them (port 5351 closed)");
        }
        if (e) return self.udp_failed("PCP: " + e.message());
        self.pcp_answered(size);
      }));
}

void PortMapping::pcp_answered(std::size_t size) {
  const pcp::Answer a =
      pcp::decode(std::span<const std::uint8_t>(pcp_buffer_.data(), size), pcp_request_);
  switch (a.kind) {
    case pcp::Answer::Kind::not_ours:
      // Someone else's answer, or garbage: the request still waits for its own, until the
      // deadline.
      if (std::find(outcome_.notes.begin(), outcome_.notes.end(),
                    std::string("PCP: the router answered with ") + a.why) ==
          outcome_.notes.end()) {
        outcome_.notes.push_back(std::string("PCP: the router answered with ") + a.why);
      }
      return receive_pcp();
    case pcp::Answer::Kind::unsupported_version:
      if (udp_phase_ == Phase::renewing) return lose("the router no longer speaks PCP");
      return start_natpmp();
    case pcp::Answer::Kind::refused:
      if (udp_phase_ == Phase::renewing) {
        return lose("the router refused to renew the mapping (PCP " +
                    pcp::describe_result(a.result) + ")");
      }
      return udp_failed("PCP: " + pcp::describe_result(a.result));
    case pcp::Answer::Kind::mapped:
      break;
  }
  const std::chrono::seconds lifetime{a.lifetime};
  if (udp_phase_ == Phase::renewing) {
    return renewed(dotted(a.external_address), a.external_port, lifetime);
  }
  mapped(MappingProtocol::pcp, dotted(a.external_address), a.external_port, lifetime);
}

// PCP's timer and socket are put away first, since the timer is used again for NAT-PMP's retries.
void PortMapping::start_natpmp() {
  std::error_code ignored;
  retry_timer_.cancel();
  pcp_socket_.close(ignored);
  natpmp_ = std::make_unique<NatPmpSession>();
  in_addr gateway{};
  inet_pton(AF_INET, request_.gateway.c_str(), &gateway);
  // The 1 makes libnatpmp use the gateway given here and not look one up itself. On failure
  // natpmp_ is emptied, so close() does not take it for an open session.
  if (initnatpmp(&natpmp_->n, 1, gateway.s_addr) < 0) {
    natpmp_.reset();
    return udp_failed("NAT-PMP: cannot ask the router");
  }
  // The descriptor still belongs to libnatpmp; asio only waits on it. close() has to release it
  // before closenatpmp().
  natpmp_socket_.assign(natpmp_->n.s, ignored);
  natpmp_has_address_ = false;
  // The address is asked for first because a NAT-PMP mapping answer names a port but no address.
  if (sendpublicaddressrequest(&natpmp_->n) < 0) {
    return udp_failed("NAT-PMP: cannot ask the router for its outside address");
  }
  natpmp_wait();
}

// Waits for an answer or for libnatpmp's next retry time, whichever comes first. Both lead to
// natpmp_readable(), which cancels the other, so one step is not handled twice.
void PortMapping::natpmp_wait() {
  timeval timeout{};
  if (getnatpmprequesttimeout(&natpmp_->n, &timeout) == 0) {
    retry_timer_.expires_after(std::chrono::seconds(timeout.tv_sec) +
                               std::chrono::microseconds(timeout.tv_usec));
    retry_timer_.async_wait(guarded([](PortMapping& self, const std::error_code& e) {
      if (!e && self.natpmp_) self.natpmp_readable();
    }));
  }
  natpmp_socket_.async_wait(asio::posix::descriptor_base::wait_read,
                            guarded([](PortMapping& self, const std::error_code& e) {
                              if (!e && self.natpmp_) self.natpmp_readable();
                            }));
}

void PortMapping::natpmp_readable() {
  retry_timer_.cancel();
  std::error_code ignored;
  natpmp_socket_.cancel(ignored);
  natpmpresp_t response{};
  // Reads the answer if one came; otherwise sends again once its time has come.
  const int r = readnatpmpresponseorretry(&natpmp_->n, &response);
  if (r == NATPMP_TRYAGAIN) return natpmp_wait();
  if (r < 0) {
    const std::string text = std::string("NAT-PMP: ") + strnatpmperr(r);
    if (udp_phase_ == Phase::renewing)
      return lose("the router did not renew the mapping (" + text + ")");
    return udp_failed(text);
  }
  // Two answers are needed in turn. natpmp_has_address_ tells which is due, and one of another
  // type is passed over by waiting again. It stays set for renewals, which ask only for the
  // mapping.
  if (!natpmp_has_address_) {
    if (response.type != NATPMP_RESPTYPE_PUBLICADDRESS) return natpmp_wait();
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &response.pnu.publicaddress.addr, text, sizeof text);
    natpmp_address_ = text;
    if (response.pnu.publicaddress.addr.s_addr == 0) {
      return udp_failed("NAT-PMP: the router has no outside address (0.0.0.0)");
    }
    natpmp_has_address_ = true;
    if (sendnewportmappingrequest(&natpmp_->n, NATPMP_PROTOCOL_TCP, request_.port, request_.port,
                                  static_cast<std::uint32_t>(request_.lifetime.count())) < 0) {
      return udp_failed("NAT-PMP: cannot ask the router for a mapping");
    }
    return natpmp_wait();
  }
  const auto& m = response.pnu.newportmapping;
  if (response.type != NATPMP_RESPTYPE_TCPPORTMAPPING || m.privateport != request_.port) {
    return natpmp_wait();
  }
  // A success code alone is not enough: port 0 or lifetime 0 would leave nothing to report or to
  // renew.
  if (m.mappedpublicport == 0 || m.lifetime == 0) {
    const std::string text = "NAT-PMP: the router granted a mapping that is none (port " +
                             std::to_string(m.mappedpublicport) + ", " +
                             std::to_string(m.lifetime) + " s)";
    if (udp_phase_ == Phase::renewing) return lose(text);
    return udp_failed(text);
  }
  const std::chrono::seconds lifetime{m.lifetime};
  if (udp_phase_ == Phase::renewing) return renewed(natpmp_address_, m.mappedpublicport, lifetime);
  mapped(MappingProtocol::natpmp, natpmp_address_, m.mappedpublicport, lifetime);
}

// Cancels the waits but leaves the sockets open, since renewals and the deletion in close() send
// through them. The idle phase stops handlers that were already queued.
void PortMapping::stop_udp() {
  retry_timer_.cancel();
  deadline_timer_.cancel();
  std::error_code ignored;
  pcp_socket_.cancel(ignored);
  natpmp_socket_.cancel(ignored);
  udp_phase_ = Phase::idle;
}

// udp_over_ has to be set before advance(), which does nothing while UDP is still being tried.
void PortMapping::udp_failed(std::string note) {
  stop_udp();
  udp_over_ = true;
  outcome_.notes.push_back(std::move(note));
  advance();
}

void PortMapping::search_upnp() {
  // Set once for both the search and the adding that may follow. If it runs out during the adding,
  // the late result is dropped by upnp_added().
  upnp_timer_.expires_after(times_.upnp_deadline);
  upnp_timer_.async_wait(guarded([](PortMapping& self, const std::error_code& e) {
    if (e || self.upnp_over_) return;
    self.upnp_over_ = true;
    self.outcome_.notes.push_back("UPnP: no answer within " + ms(self.times_.upnp_deadline));
    self.advance();
  }));
  // find_gateway() blocks, so it runs on the worker and its result is posted back: members are
  // changed on the io_context and not on the worker's thread. The job holds io_ by reference, so
  // the io_context must outlive it.
  upnp_->post([&io = io_, done = guarded([](PortMapping& self, upnp::Search search) {
                            self.upnp_found(std::move(search));
                          }),
               wait = times_.ssdp_wait] {
    upnp::Search search = upnp::find_gateway(wait);
    asio::post(io, [done, search = std::move(search)]() mutable { done(std::move(search)); });
  });
}

// A gateway is only stored here. If UDP has already failed, advance() adds the mapping now;
// otherwise it waits for udp_failed().
void PortMapping::upnp_found(upnp::Search search) {
  if (upnp_over_) return;
  upnp_searched_ = true;
  if (!search.gateway) {
    upnp_over_ = true;
    outcome_.notes.push_back("UPnP: " + search.note);
  } else {
    std::lock_guard lock(upnp_shared_->mutex);
    upnp_shared_->gateway = std::move(search.gateway);
  }
  advance();
}

// Serves the first mapping and renewals alike. The job takes copies and the shared state, so it
// can finish after this object is gone.
void PortMapping::add_upnp() {
  upnp_adding_ = true;
  upnp_->post([&io = io_, shared = upnp_shared_, request = request_,
               done = guarded([](PortMapping& self, upnp::Added added) {
                 self.upnp_added(std::move(added));
               })] {
    std::optional<upnp::Gateway> gateway;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->abandoned) return;
      // Copied out so that the lock is not held during the slow call to the router; close() takes
      // the same lock.
      gateway = shared->gateway;
    }
    upnp::Added added =
        upnp::add_mapping(*gateway, request.port, request.internal_address, request.port,
                          static_cast<std::uint32_t>(request.lifetime.count()));
    // The test for abandoned and the storing of the port happen under one lock. Either close()
    // came first and the job deletes the mapping itself, or the port is stored and close() finds
    // it there. No mapping is left with neither side deleting it.
    if (added.mapped) {
      std::unique_lock lock(shared->mutex);
      if (shared->abandoned) {
        lock.unlock();
        upnp::delete_mapping(*gateway, added.external_port);
        return;
      }
      shared->mapped_port = added.external_port;
    }
    asio::post(io, [done, added = std::move(added)]() mutable { done(std::move(added)); });
  });
}

void PortMapping::upnp_added(upnp::Added added) {
  upnp_adding_ = false;
  if (done_ && outcome_.protocol != MappingProtocol::upnp) return;  // too late: close() deletes it
  // Done with UPnP as the protocol means this was a renewal. Its result carries no outside
  // address, so the known one is passed on.
  if (done_) {
    if (!added.mapped)
      return lose("the router did not renew the mapping (UPnP: " + added.note + ")");
    return renewed(outcome_.external_address, added.external_port,
                   std::chrono::seconds(added.lease));
  }
  if (upnp_over_) return;  // too late: close() deletes it
  upnp_over_ = true;
  if (!added.mapped) {
    outcome_.notes.push_back("UPnP: " + added.note);
    return advance();
  }
  std::string outside;
  {
    std::lock_guard lock(upnp_shared_->mutex);
    outside = upnp_shared_->gateway->outside_address;
  }
  mapped(MappingProtocol::upnp, outside, added.external_port, std::chrono::seconds(added.lease));
}

// Called after each step that may settle something. It does nothing while UDP is still trying,
// finishes when UPnP is absent or over, and adds a mapping when a gateway is known. With the
// search still running it returns, and upnp_found() or the UPnP deadline calls it again.
void PortMapping::advance() {
  if (done_ || !udp_over_) return;
  if (!upnp_ || upnp_over_) return finish();
  if (upnp_searched_ && !upnp_adding_) add_upnp();
}

void PortMapping::mapped(MappingProtocol protocol, std::string address, std::uint16_t port,
                         std::chrono::seconds lifetime) {
  // UPnP gets here only after udp_failed() has stopped the UDP side.
  if (protocol != MappingProtocol::upnp) stop_udp();
  outcome_.protocol = protocol;
  outcome_.external_address = std::move(address);
  outcome_.external_port = port;
  outcome_.lifetime = lifetime;
  upnp_over_ = true;  // a UPnP answer still to come is not used
  upnp_timer_.cancel();
  finish();
}

void PortMapping::finish() {
  done_ = true;
  upnp_timer_.cancel();
  // Scheduled before the callback, so that a callback which calls close() cancels the renewal too.
  if (outcome_.protocol) schedule_renewal();
  // Moved out first, so the callback and what it holds are released after this one call.
  Done done = std::move(done_callback_);
  if (done) done(outcome_);
}

void PortMapping::schedule_renewal() {
  if (outcome_.lifetime.count() == 0) return;  // UPnP's lease without end
  // Half the lease leaves time to react before it ends: 3600 s is renewed after 1800 s, a lease of
  // a year after 43200 s, and one of 1 s after the 1 s floor.
  const auto half = std::min(outcome_.lifetime, kLongestLease) / 2;
  renewal_timer_.expires_after(std::max<std::chrono::seconds>(half, kShortestRenewal));
  renewal_timer_.async_wait(guarded([](PortMapping& self, const std::error_code& e) {
    if (!e) self.renew();
  }));
}

// Repeats the request over the protocol that made the mapping. The UDP protocols get a new
// deadline below; UPnP returns early and reports through upnp_added().
void PortMapping::renew() {
  switch (*outcome_.protocol) {
    case MappingProtocol::upnp:
      return add_upnp();
    case MappingProtocol::natpmp:
      udp_phase_ = Phase::renewing;
      if (sendnewportmappingrequest(&natpmp_->n, NATPMP_PROTOCOL_TCP, request_.port, request_.port,
                                    static_cast<std::uint32_t>(request_.lifetime.count())) < 0) {
        return lose("the mapping could not be renewed (NAT-PMP: cannot ask the router)");
      }
      break;
    case MappingProtocol::pcp:
      udp_phase_ = Phase::renewing;
      // The first round has doubled the interval, so the renewal starts from the short wait again.
      retry_interval_ = times_.first_retry;
      send_pcp();
      receive_pcp();
      break;
  }
  deadline_timer_.expires_after(times_.udp_deadline);
  deadline_timer_.async_wait(guarded([](PortMapping& self, const std::error_code& e) {
    if (e || self.udp_phase_ != Phase::renewing) return;
    self.lose(std::string("the router did not answer the renewal of the mapping (") +
              protocol_name(*self.outcome_.protocol) + ", " + ms(self.times_.udp_deadline) + ")");
  }));
  if (*outcome_.protocol == MappingProtocol::natpmp) natpmp_wait();
}

// A renewal counts only if address and port are the ones already reported: a mapping first given
// port 4900 and now 4901 is lost, although the router answered with success. Otherwise the new
// lifetime sets the next renewal.
void PortMapping::renewed(std::string address, std::uint16_t port, std::chrono::seconds lifetime) {
  stop_udp();
  if (address != outcome_.external_address || port != outcome_.external_port) {
    return lose("the router moved the mapping to " + address + ":" + std::to_string(port) +
                ", which the invitation does not name");
  }
  outcome_.lifetime = lifetime;
  schedule_renewal();
}

// Stops the renewals but does not close: the deletion is still sent when close() runs.
void PortMapping::lose(const std::string& why) {
  stop_udp();
  renewal_timer_.cancel();
  if (lost_) lost_(why);
}

// May be called more than once, by the owner and again by the destructor. Setting closed_ first
// silences all handlers made by guarded().
void PortMapping::close() {
  if (closed_) return;
  closed_ = true;
  std::error_code ignored;
  if (outcome_.protocol == MappingProtocol::pcp && pcp_socket_.is_open()) {
    // The same nonce with lifetime 0 deletes the mapping. It has to go out before the socket is
    // closed, and no answer is awaited.
    pcp::MapRequest deletion = pcp_request_;
    deletion.lifetime = 0;
    pcp_socket_.send(asio::buffer(pcp::encode(deletion)), 0, ignored);
  }
  if (natpmp_) {
    if (outcome_.protocol == MappingProtocol::natpmp) {
      // External port 0 with lifetime 0 is NAT-PMP's way to delete a mapping.
      sendnewportmappingrequest(&natpmp_->n, NATPMP_PROTOCOL_TCP, request_.port, 0, 0);
    }
    // Gives the descriptor back without closing it; closenatpmp() does that, and a second close
    // could hit a descriptor reused elsewhere.
    if (natpmp_socket_.is_open()) natpmp_socket_.release();
    closenatpmp(&natpmp_->n);
    natpmp_.reset();
  }
  pcp_socket_.close(ignored);
  retry_timer_.cancel();
  deadline_timer_.cancel();
  upnp_timer_.cancel();
  renewal_timer_.cancel();
  if (!upnp_) return;
  std::uint16_t mapped_port = 0;
  std::optional<upnp::Gateway> gateway;
  {
    // Marking and taking the port in one locked step is the other half of the agreement with
    // add_upnp(): a job that finishes later sees abandoned and deletes its own mapping.
    std::lock_guard lock(upnp_shared_->mutex);
    upnp_shared_->abandoned = true;
    mapped_port = std::exchange(upnp_shared_->mapped_port, 0);
    gateway = upnp_shared_->gateway;
  }
  if (mapped_port != 0 && gateway) {
    // The job has its own copy of the gateway and the port, so it can run after the destructor has
    // finished.
    upnp_->post([gateway = *gateway, mapped_port] { upnp::delete_mapping(gateway, mapped_port); });
  }
}

}  // namespace plx
