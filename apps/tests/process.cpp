/*
 * Runs a program as a child, with its input in the test's hands and its standard output and error
 * joined in one pipe. A reader thread moves what comes through that pipe into output_ under mutex_
 * and wakes wait_for(), while lines() and output() hand out copies under the same lock.
 * wait_exit() collects the child once, keeps its code and joins the reader, and from then on the
 * output is complete. A program that reads to the end of its input needs close_input() before that
 * wait.
 */
#include "apps/tests/process.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace plx::test {

Process::Process(std::vector<std::string> argv, std::vector<std::string> environment, Input input) {
  int in[2];
  int out[2];
  if (input == Input::terminal) {
    // in[1] is the terminal's master end, which the test writes; in[0] the program's end.
    if (openpty(&in[1], &in[0], nullptr, nullptr, nullptr) != 0) throw std::runtime_error("pty");
    termios mode{};
    tcgetattr(in[0], &mode);
    // Nothing reads the master end, where echoed input would pile up.
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(in[0], TCSANOW, &mode);
    fcntl(in[1], F_SETFD, FD_CLOEXEC);
    fcntl(in[0], F_SETFD, FD_CLOEXEC);
  } else if (pipe2(in, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  // Close-on-exec keeps these ends out of children started later; a copy of a write end there
  // would hold back the end of file. The dup2 copies below do not carry the flag and so survive
  // execv.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    // putenv keeps the pointer, which is good until execv. A later entry replaces an earlier or
    // inherited one of the same name.
    for (std::string& e : environment) putenv(e.data());
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    // _exit leaves out the exit handlers and buffers copied from the test. A program that cannot
    // be started thus shows as exit code 127.
    _exit(127);
  }
  // The parent has to drop the child's ends, or the reader would never see the output end.
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  ::signal(SIGPIPE, SIG_IGN);  // a program that is gone must not take the test with it
  reader_ = std::thread([this, fd = out[0]] { read_output(fd); });
}

Process::~Process() {
  close_input();
  // A limit of 0 still looks once. If the child had ended, the reader is joined already; otherwise
  // the kill closes the pipe and lets it finish.
  if (!wait_exit(std::chrono::milliseconds(0))) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
}

void Process::read_output(int fd) {
  char buffer[4096];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    output_.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  close(fd);
}

void Process::write(std::string_view bytes) {
  while (!bytes.empty() && input_ >= 0) {
    const ssize_t n = ::write(input_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A program that no longer reads is no error here: the rest of the bytes is dropped.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Process::signal(int number) {
  kill(pid_, number);
}

void Process::close_input() {
  if (input_ >= 0) close(input_);
  // The -1 makes a second call harmless and turns later writes into nothing.
  input_ = -1;
}

bool Process::wait_for(std::string_view text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Searches everything since the start, so text that came before the call counts as well.
  return changed_.wait_for(lock, limit, [&] { return output_.find(text) != std::string::npos; });
}

std::vector<std::string> Process::lines() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  std::size_t start = 0;
  // Text after the last line feed is left out: "a\nb" gives only "a".
  for (std::size_t lf; (lf = output_.find('\n', start)) != std::string::npos; start = lf + 1) {
    out.push_back(output_.substr(start, lf - start));
  }
  return out;
}

std::string Process::output() {
  std::lock_guard lock(mutex_);
  return output_;
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds limit) {
  // A child can be collected only once, so later calls answer from the kept code.
  if (exit_code_) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Death by a signal has no exit status and becomes -1.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // All it wrote is read once the pipe ends, which comes with the exit: without this join
      // a test could look at the output before the reader has taken its last lines.
      reader_.join();
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace plx::test
