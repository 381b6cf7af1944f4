// The far end of a measurement, in a process of its own, so that sender and receiver each have
// a core and a loop as two chat programs would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace plx::bench {

class PeerProcess {
 public:
  // Runs `body(report_port)` in a child process, which ends with body's result (0 for
  // success). The body listens on 127.0.0.1 and calls report_port once with its port.
  using Body = std::function<int(const std::function<void(std::uint16_t)>& report_port)>;
  explicit PeerProcess(const Body& body);
  // Kills the child if it still runs.
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The port the child reported; waits for it at most `limit`. 0 when none came.
  std::uint16_t port(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits for the child to end, at most `limit`; true when it ended with 0.
  bool succeeded(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;
  int port_pipe_ = -1;  // read end
};

}  // namespace plx::bench
