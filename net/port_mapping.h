// A TCP port mapping on this machine's home router, asked for on behalf of one listener: PCP
// (RFC 6887, net/pcp_codec.h) first, NAT-PMP (RFC 6886, libnatpmp) when the router answers
// PCP with "unsupported version", both on the loop over UDP with their short retransmission
// schedule; UPnP IGD (libminiupnpc, on a BlockingWorker) searched for alongside and asked to
// map when neither of them maps. The requests are not raced: on a router that speaks both
// (miniupnpd) a PCP and a UPnP mapping of the same port are one rule, so deleting the one that
// lost would delete the one that won.
//
// The lease is renewed at half of what was granted; close() (or destruction) deletes the
// mapping. A run that crashed left a mapping of the same internal address and port: PCP's
// nonce is derived from this machine and that address and port, so the next run renews it
// instead of being refused; NAT-PMP and UPnP replace a mapping of the same internal client.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include "net/blocking_worker.h"
#include "net/pcp_codec.h"
#include "net/upnp_igd.h"

namespace plx {

enum class MappingProtocol { pcp, natpmp, upnp };
// "PCP", "NAT-PMP", "UPnP".
const char* protocol_name(MappingProtocol protocol);

struct MappingRequest {
  std::string gateway;           // the router: the default route's next hop, dotted IPv4
  std::string internal_address;  // this machine's address towards it
  std::uint16_t port = 0;        // the listener's, and the external port asked for
  std::chrono::seconds lifetime{3600};
};

struct MappingOutcome {
  std::optional<MappingProtocol> protocol;  // none: nothing is mapped
  std::string external_address;             // the router's outside address, dotted IPv4
  std::uint16_t external_port = 0;
  std::chrono::seconds lifetime{0};  // as granted; 0 from UPnP: until it is deleted
  // What each protocol answered on the way, for a person: "PCP: no answer within 1000 ms".
  std::vector<std::string> notes;
};

struct MappingTimes {
  // PCP and NAT-PMP send again after this, doubling it each time, until their deadline.
  std::chrono::milliseconds first_retry{250};
  std::chrono::milliseconds udp_deadline{1000};
  std::chrono::milliseconds ssdp_wait{1000};
  // The whole of UPnP (search, outside address, mapping), from the start.
  std::chrono::milliseconds upnp_deadline{4000};
};

struct NatPmpSession;  // libnatpmp's, kept out of this header

class PortMapping : public std::enable_shared_from_this<PortMapping> {
 public:
  using Done = std::function<void(const MappingOutcome&)>;
  using Lost = std::function<void(const std::string& why)>;

  // Starts asking; `done` is called once, from the loop. `upnp` null: UPnP is not asked.
  static std::shared_ptr<PortMapping> start(asio::io_context& io,
                                            std::shared_ptr<BlockingWorker> upnp,
                                            MappingRequest request, MappingTimes times, Done done);
  ~PortMapping();
  PortMapping(const PortMapping&) = delete;
  PortMapping& operator=(const PortMapping&) = delete;

  // Called, from the loop, when a renewal fails or the router moves the mapping; the listener
  // goes on, reached on its other candidates.
  void on_lost(Lost lost) { lost_ = std::move(lost); }
  // Stops asking and deletes what was mapped (PCP and NAT-PMP: a request for no time, sent
  // without waiting for the answer; UPnP: DeletePortMapping on the worker). Nothing is called
  // after it.
  void close();

 private:
  struct UpnpShared {
    std::mutex mutex;
    std::optional<upnp::Gateway> gateway;
    std::uint16_t mapped_port = 0;
    bool abandoned = false;
  };

  PortMapping(asio::io_context& io, std::shared_ptr<BlockingWorker> upnp, MappingRequest request,
              MappingTimes times, Done done);
  void begin();
  template <class F>
  auto guarded(F f);

  void send_pcp();
  void receive_pcp();
  void pcp_answered(std::size_t size);
  void pcp_retry(std::chrono::milliseconds after);
  void start_natpmp();
  void natpmp_wait();
  void natpmp_readable();
  void udp_failed(std::string note);
  void stop_udp();

  void search_upnp();
  void upnp_found(upnp::Search search);
  void add_upnp();
  void upnp_added(upnp::Added added);
  void advance();

  void mapped(MappingProtocol protocol, std::string address, std::uint16_t port,
              std::chrono::seconds lifetime);
  void finish();
  void schedule_renewal();
  void renew();
  void renewed(std::string address, std::uint16_t port, std::chrono::seconds lifetime);
  void lose(const std::string& why);

  asio::io_context& io_;
  std::shared_ptr<BlockingWorker> upnp_;
  std::shared_ptr<UpnpShared> upnp_shared_ = std::make_shared<UpnpShared>();
  MappingRequest request_;
  MappingTimes times_;
  Done done_callback_;
  Lost lost_;

  pcp::MapRequest pcp_request_;
  asio::ip::udp::socket pcp_socket_;
  std::array<std::uint8_t, pcp::kMaxMessage + 4> pcp_buffer_{};
  std::unique_ptr<NatPmpSession> natpmp_;
  asio::posix::stream_descriptor natpmp_socket_;
  bool natpmp_has_address_ = false;
  std::string natpmp_address_;
  asio::steady_timer retry_timer_;
  asio::steady_timer deadline_timer_;
  asio::steady_timer upnp_timer_;
  asio::steady_timer renewal_timer_;
  std::chrono::milliseconds retry_interval_{0};

  enum class Phase { asking, renewing, idle };
  Phase udp_phase_ = Phase::asking;
  bool udp_over_ = false;  // PCP and NAT-PMP gave up
  bool upnp_searched_ = false;
  bool upnp_adding_ = false;
  bool upnp_over_ = false;
  bool done_ = false;
  bool closed_ = false;
  MappingOutcome outcome_;
};

// PCP's mapping nonce for `internal_address` and `port` on this machine: the same across runs
// (so that a run after a crash renews the mapping it left), unknown to anyone who cannot read
// /etc/machine-id; random where that file cannot be read.
pcp::Nonce stable_nonce(const std::string& internal_address, std::uint16_t port);

}  // namespace plx
