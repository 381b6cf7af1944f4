/*
 * Measures in a forked child what each further control on a form adds to resident memory. The
 * child reads its size with one control and with all of them and sends both numbers through a
 * pipe; the parent turns the difference into a Figure.
 */
#include "bench/control_memory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include <asio/io_context.hpp>

#include "components/asio_component_factory.h"
#include "container/form.h"
#include "platform/text.h"

namespace plx::bench {
namespace {

// The second field of statm is the resident size in pages: 2,500 pages of 4,096 bytes give 10,000
// KiB. An unreadable file gives 0.
long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// RSS in KiB with 1 and with `count` controls on one form, in this process.
std::pair<long, long> measure(int count) {
  asio::io_context io;
  AsioComponentFactory components(io);
  Form form(components, FormMode::Run);
  form.add(u"chat0");
  io.poll();
  const long one = resident_kib();
  for (int i = 1; i < count; ++i) form.add(from_utf8("chat" + std::to_string(i)));
  io.poll();
  return {one, resident_kib()};
}

}  // namespace

Figure control_memory() {
  constexpr int kControls = 1000;
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("control memory: no pipe");
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const auto figures = measure(kControls);
    const long both[2] = {figures.first, figures.second};
    // _exit skips the exit handlers and the flushing of stdio buffers inherited from the parent.
    _exit(write(fds[1], both, sizeof both) == sizeof both ? 0 : 1);
  }
  // With this end left open, the read below would wait forever if the child died without writing.
  close(fds[1]);
  long both[2] = {0, 0};
  const bool told = read(fds[0], both, sizeof both) == sizeof both;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!told) throw std::runtime_error("control memory: the measuring process failed");
  // The first control is in both readings, hence 999: 10,000 and 49,960 KiB give 40 KiB for each.
  const double per_control = static_cast<double>(both[1] - both[0]) / (kControls - 1);
  return at_most("memory: each further control on one form (1 and 1,000 controls), KiB",
                 with_unit(per_control, 1, "KiB") + " (" + std::to_string(both[1]) + " KiB in all)",
                 "host with one control " + std::to_string(both[0]) + " KiB", per_control, 64);
}

}  // namespace plx::bench
