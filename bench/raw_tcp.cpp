/*
 * Measures plain blocking sockets: the peer process listens and reports its port, the caller
 * connects, and the clock runs from then until the last answer is back. In a stream the receiver
 * returns a 'k' for each kAnswerEvery bytes when windowed, and one 'd' at the end; in a round trip
 * it echoes each text whole. A failed transfer in the child becomes a non-zero exit, which the
 * caller sees through succeeded() after closing its own end.
 */
#include "bench/raw_tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <string>

#include "bench/peer_process.h"

namespace plx::bench {
namespace {

constexpr int kSocketTimeoutSeconds = 30;  // a stuck peer ends the measurement, never hangs it

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void bound_in_time(int fd) {
  timeval t{kSocketTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

// Listens on a port of 127.0.0.1 the system picks, reports it, and returns the one connection.
int accept_one(const std::function<void(std::uint16_t)>& report_port) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  socklen_t size = sizeof a;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size)) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  // The socket already listens here, so a connect that arrives before accept waits in the backlog
  // instead of being refused.
  report_port(ntohs(a.sin_port));
  bound_in_time(listener);
  const int fd = accept(listener, nullptr, nullptr);
  close(listener);
  if (fd < 0) throw std::runtime_error("no connection came");
  bound_in_time(fd);
  return fd;
}

int connect_to(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = loopback(port);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    throw std::runtime_error("cannot connect to 127.0.0.1");
  }
  bound_in_time(fd);
  return fd;
}

void write_all(int fd, std::string_view bytes) {
  // write may take just part of the bytes, so the view is cut by what went out. An empty view
  // returns at once, which lets callers flush an empty buffer.
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) throw std::runtime_error("write failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void read_exactly(int fd, char* into, std::size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, into, size);
    if (n <= 0) throw std::runtime_error("read failed");
    into += n;
    size -= static_cast<std::size_t>(n);
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

double raw_stream_seconds(std::string_view text, std::size_t count, RawWrites writes,
                          Sending sending) {
  const std::size_t total = text.size() * count;
  const bool windowed = sending == Sending::windowed;
  PeerProcess peer([total, windowed](const auto& report_port) {
    const int fd = accept_one(report_port);
    std::array<char, 64 * 1024> buffer;
    std::size_t next_answer = kAnswerEvery;
    for (std::size_t got = 0; got < total;) {
      const ssize_t n = read(fd, buffer.data(), buffer.size());
      if (n <= 0) return 1;
      got += static_cast<std::size_t>(n);
      // With reads of at most 64 KiB, a pass crosses at most one 128 KiB mark: going from 120 KiB
      // to 184 KiB sends one 'k' and moves the next mark to 256 KiB.
      for (; windowed && got >= next_answer; next_answer += kAnswerEvery) write_all(fd, "k");
    }
    write_all(fd, "d");
    char end;
    (void)read(fd, &end, 1);  // the sender's close
    close(fd);
    return 0;
  });
  const int fd = connect_to(peer.port());
  std::string buffer;
  buffer.reserve(kRawWriteBuffer);
  std::size_t answered = 0;
  bool done = false;
  // Reads answers: at least one, or, with `until_done`, up to the last.
  const auto take_answers = [&](bool until_done) {
    do {
      std::array<char, 64> answers;
      const ssize_t n = read(fd, answers.data(), answers.size());
      if (n <= 0) throw std::runtime_error("the raw receiver did not answer");
      for (ssize_t i = 0; i < n; ++i) {
        if (answers[i] == 'k') answered += kAnswerEvery;
        if (answers[i] == 'd') done = true;
      }
    } while (until_done && !done);
  };
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    // i * text.size() is what was handed over before this text. With 1 KiB texts the wait starts
    // at i = 512, and one 'k' lowers the unanswered 512 KiB to 384 KiB, room for 128 more texts.
    // After the flush at least four answers' worth of bytes is unanswered, so the read has an
    // answer to wait for.
    if (windowed && i * text.size() - answered >= kWindow) {
      write_all(fd, buffer);  // what is buffered goes before the sender waits
      buffer.clear();
      while (i * text.size() - answered >= kWindow) take_answers(false);
    }
    // All texts have one size, so when they take this path the buffer stays empty throughout and
    // no buffered text can be overtaken.
    if (writes == RawWrites::each_text || text.size() >= kRawWriteBuffer) {
      write_all(fd, text);
      continue;
    }
    if (buffer.size() + text.size() > kRawWriteBuffer) {
      write_all(fd, buffer);
      buffer.clear();
    }
    buffer.append(text);
  }
  // An unsent rest would keep the receiver short of `total`, and its 'd' would not come.
  write_all(fd, buffer);
  take_answers(true);
  const double seconds = seconds_since(start);
  close(fd);
  if (!peer.succeeded()) throw std::runtime_error("the raw receiver failed");
  return seconds;
}

double raw_round_trip_seconds(std::string_view text, std::size_t count) {
  const std::size_t size = text.size();
  PeerProcess peer([size, count](const auto& report_port) {
    const int fd = accept_one(report_port);
    std::string buffer(size, '\0');
    for (std::size_t i = 0; i < count; ++i) {
      // The echo takes the full text before it writes, so the two sides do not write at the same
      // time and a text larger than the socket buffers cannot lock them up.
      read_exactly(fd, buffer.data(), size);
      write_all(fd, buffer);
    }
    close(fd);
    return 0;
  });
  const int fd = connect_to(peer.port());
  std::string buffer(size, '\0');
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    write_all(fd, text);
    read_exactly(fd, buffer.data(), size);
  }
  const double seconds = seconds_since(start);
  close(fd);
  if (!peer.succeeded()) throw std::runtime_error("the raw echo failed");
  return seconds;
}

}  // namespace plx::bench
