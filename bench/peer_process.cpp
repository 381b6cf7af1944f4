/*
 * Forks a child to run the caller's body and carries one port number back to the parent through a
 * pipe. The parent calls port() to learn where to connect, then succeeded() to collect the exit
 * status. A positive pid_ means a child not yet reaped, which the destructor kills and waits for.
 */
#include "bench/peer_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace plx::bench {

PeerProcess::PeerProcess(const Body& body) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::fflush(stdout);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(fds[0]);
    const int write_end = fds[1];
    int result = 1;
    try {
      result = body([write_end](std::uint16_t port) {
        if (write(write_end, &port, sizeof port) != sizeof port) std::_Exit(3);
      });
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench peer: %s\n", e.what());
    }
    std::_Exit(result);
  }
  // With the parent's copy of the write end gone, a child that dies before reporting closes the
  // pipe, so port() meets end of file and returns 0 without waiting out its limit.
  close(fds[1]);
  port_pipe_ = fds[0];
}

PeerProcess::~PeerProcess() {
  if (port_pipe_ >= 0) close(port_pipe_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::uint16_t PeerProcess::port(std::chrono::milliseconds limit) {
  pollfd p{port_pipe_, POLLIN, 0};
  std::uint16_t port = 0;
  if (poll(&p, 1, static_cast<int>(limit.count())) == 1 &&
      read(port_pipe_, &port, sizeof port) == sizeof port) {
    return port;
  }
  return 0;
}

bool PeerProcess::succeeded(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // The system may reuse a reaped pid, so the destructor must not signal it.
      pid_ = -1;
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;  // the destructor kills it
}

}  // namespace plx::bench
