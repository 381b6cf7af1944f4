#include "mail/token_command.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "mail/sasl_oauth.h"

extern char** environ;

namespace plx {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string system_text(int error) {
  return std::strerror(error);
}

std::string duration_text(milliseconds timeout) {
  if (timeout.count() % 1000 == 0) return std::to_string(timeout.count() / 1000) + " s";
  return std::to_string(timeout.count()) + " ms";
}

// Milliseconds left until `deadline`, for poll(): 0 once it has passed.
int left_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Why a run ended before the command's own end.
enum class Ending { Running, Finished, TimedOut, TooMuch, Cancelled };
// What waiting brought.
enum class Wait { Readable, Nothing, TimedOut, Cancelled };

// Waits until `fd` has output (or its end) or `cancel_fd` a cancellation, until `deadline`;
// `fd` -1: only for the cancellation, for at most `slice` ms.
Wait wait_for(int fd, int cancel_fd, Clock::time_point deadline, int slice = -1) {
  std::array<pollfd, 2> fds{};
  nfds_t count = 0;
  if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
  if (cancel_fd >= 0) fds[count++] = {cancel_fd, POLLIN, 0};
  const int left = left_until(deadline);
  if (left == 0) return Wait::TimedOut;
  const int ready = ::poll(fds.data(), count, slice >= 0 ? std::min(slice, left) : left);
  if (ready < 0) return errno == EINTR ? Wait::Nothing : Wait::Cancelled;
  if (cancel_fd >= 0 && fds[count - 1].revents != 0) return Wait::Cancelled;
  if (fd >= 0 && fds[0].revents != 0) return Wait::Readable;
  return Wait::Nothing;
}

Ending ending_of(Wait wait) {
  if (wait == Wait::TimedOut) return Ending::TimedOut;
  if (wait == Wait::Cancelled) return Ending::Cancelled;
  return Ending::Running;
}

// Reads what the command prints until its end of output; the bytes go to `output`.
Ending read_output(int fd, int cancel_fd, Clock::time_point deadline, std::string& output) {
  std::array<char, 4096> buffer{};
  Ending ending = Ending::Running;
  while (ending == Ending::Running) {
    const Wait wait = wait_for(fd, cancel_fd, deadline);
    ending = ending_of(wait);
    if (wait != Wait::Readable) continue;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      ending = Ending::Finished;
    } else if (output.size() + static_cast<std::size_t>(n) > kMaxTokenOutput) {
      ending = Ending::TooMuch;
    } else {
      output.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  OPENSSL_cleanse(buffer.data(), buffer.size());
  return ending;
}

// Waits for the command to exit once its output has ended; its status goes to `status`.
Ending wait_for_exit(pid_t pid, int cancel_fd, Clock::time_point deadline, int& status) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return Ending::Finished;
    // Children that the host lets the system reap (SIGCHLD ignored) leave no status.
    if (r < 0 && errno == ECHILD) {
      status = 0;
      return Ending::Finished;
    }
    const Ending ending = ending_of(wait_for(-1, cancel_fd, deadline, 10));
    if (ending != Ending::Running) return ending;
  }
}

// Starts the command in a process group of its own; its standard output is `out`.
int spawn(const std::vector<std::string>& command, int out, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  // The host's sockets and files are none of the helper's business.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // What a host may have ignored or caught (network programs ignore SIGPIPE).
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const int error =
      ::posix_spawnp(&pid, command[0].c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

}  // namespace

TokenOutcome::~TokenOutcome() {
  wipe_secret(token);
}

void run_token_command(const std::vector<std::string>& command, milliseconds timeout, int cancel_fd,
                       TokenOutcome& outcome) {
  if (command.empty() || command[0].empty()) {
    outcome.failure = "no token command is set";
    return;
  }
  const Clock::time_point deadline = Clock::now() + timeout;
  std::array<int, 2> out{};
  if (::pipe2(out.data(), O_CLOEXEC) != 0) {
    outcome.failure = "the token command could not start: " + system_text(errno);
    return;
  }
  pid_t pid = 0;
  const int error = spawn(command, out[1], pid);
  ::close(out[1]);
  if (error != 0) {
    ::close(out[0]);
    outcome.failure = "the token command could not start: " + system_text(error);
    return;
  }
  std::string output;
  int status = 0;
  Ending ending = read_output(out[0], cancel_fd, deadline, output);
  ::close(out[0]);
  if (ending == Ending::Finished) ending = wait_for_exit(pid, cancel_fd, deadline, status);
  if (ending != Ending::Finished) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  switch (ending) {
    case Ending::TimedOut:
      outcome.failure = "the token command did not finish within " + duration_text(timeout);
      break;
    case Ending::TooMuch:
      outcome.failure =
          "the token command printed more than " + std::to_string(kMaxTokenOutput) + " bytes";
      break;
    case Ending::Cancelled:
    case Ending::Running:
      outcome.failure = "the token command was ended";
      break;
    case Ending::Finished:
      if (WIFSIGNALED(status)) {
        outcome.failure =
            "the token command was ended by signal " + std::to_string(WTERMSIG(status));
      } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        outcome.failure =
            "the token command failed with exit status " + std::to_string(WEXITSTATUS(status));
      } else {
        std::size_t end = output.find('\n');
        if (end == std::string::npos) end = output.size();
        if (end > 0 && output[end - 1] == '\r') --end;
        outcome.token.assign(output, 0, end);
        if (outcome.token.empty()) outcome.failure = "the token command printed no token";
      }
      break;
  }
  wipe_secret(output);
}

struct TokenCommand::Run {
  std::array<int, 2> cancel{-1, -1};
  std::thread thread;
  TokenOutcome outcome;
  Done done;
  // The loop has an outcome to wait for.
  std::shared_ptr<void> held;

  ~Run() {
    if (thread.joinable()) {
      const char stop = 1;
      while (::write(cancel[1], &stop, 1) < 0 && errno == EINTR) {
      }
      thread.join();
    }
    for (int fd : cancel) {
      if (fd >= 0) ::close(fd);
    }
  }
};

TokenCommand::~TokenCommand() {
  cancel();
}

void TokenCommand::cancel() {
  run_.reset();
}

void TokenCommand::run(std::vector<std::string> command, milliseconds timeout, Done done) {
  if (run_) return;
  auto run = std::make_shared<Run>();
  run->done = std::move(done);
  run->held = loop_.hold();
  if (::pipe2(run->cancel.data(), O_CLOEXEC) != 0) {
    run->outcome.failure = "the token command could not start: " + system_text(errno);
  }
  const std::weak_ptr<Run> weak = run;
  Run* raw = run.get();
  auto finished = [this, weak] {
    const std::shared_ptr<Run> ended = weak.lock();
    if (!ended || ended != run_) return;
    run_.reset();
    if (ended->thread.joinable()) ended->thread.join();
    // `done` may destroy this object: nothing of it is touched afterwards.
    const Done handler = std::move(ended->done);
    handler(ended->outcome);
  };
  run_ = run;
  if (!run->outcome.failure.empty()) {
    loop_.post(std::move(finished));
    return;
  }
  // The thread only touches its Run, which joins it before going, and posts its end last.
  run->thread = std::thread([raw, command = std::move(command), timeout, finished, &loop = loop_] {
    run_token_command(command, timeout, raw->cancel[0], raw->outcome);
    loop.post_from_thread(finished);
  });
}

}  // namespace plx
