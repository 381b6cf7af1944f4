#include "hostio/secret.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

#include "hostio/options.h"
#include "mail/token_command.h"

namespace plx::hostio {

bool open_to_others(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

std::string read_secret_file(const std::string& path) {
  if (open_to_others(path)) {
    throw UsageError("the password file " + path +
                     " can be read or changed by others: make it yours alone with chmod 600 " +
                     path);
  }
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) throw UsageError("cannot read the password file " + path);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) throw UsageError("the password file " + path + " holds no password");
  return line;
}

std::string secret_from_command(const std::vector<std::string>& command,
                                std::chrono::milliseconds timeout) {
  TokenOutcome outcome;
  run_token_command(command, timeout, -1, outcome);
  if (!outcome.failure.empty()) {
    // The runner speaks of a token command; here it runs a password command.
    std::string why = outcome.failure;
    for (const auto& [from, to] :
         {std::pair<std::string_view, std::string_view>{"token command", "password command"},
          {"no token", "no password"}}) {
      if (const std::size_t at = why.find(from); at != std::string::npos) {
        why.replace(at, from.size(), to);
      }
    }
    throw UsageError(why);
  }
  return outcome.token;
}

std::optional<std::string> secret_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

namespace {

// The signals that end a program at a prompt; each would otherwise leave the terminal silent.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile std::sig_atomic_t caught_signal = 0;

extern "C" void note_signal(int number) {
  caught_signal = number;
}

[[noreturn]] void fail_on_terminal(const std::string& what) {
  throw UsageError(what + " on the terminal: " + std::strerror(errno));
}

int set_terminal(int tty, const termios& mode, int when) {
  int result;
  while ((result = tcsetattr(tty, when, &mode)) != 0 && errno == EINTR) {
  }
  return result;
}

// While it lives the terminal does not echo, and the ending signals are blocked but while a
// read waits, when they are noted instead of ending the program. Its end restores the
// terminal, then the signals as they were, and raises a signal that was noted, so that it
// takes the course it would have taken.
class QuietTerminal {
 public:
  QuietTerminal(int tty, const termios& saved) : tty_(tty), saved_(saved) {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int s : kEndingSignals) sigaddset(&ending, s);
    pthread_sigmask(SIG_BLOCK, &ending, &old_mask_);
    waiting_mask_ = old_mask_;
    for (const int s : kEndingSignals) sigdelset(&waiting_mask_, s);
    caught_signal = 0;
    struct sigaction noting {};
    noting.sa_handler = note_signal;
    sigemptyset(&noting.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &noting, &old_actions_[i]);
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    termios now{};
    // tcsetattr succeeds when any of the changes could be made: the mode is read back.
    const bool set = set_terminal(tty_, quiet, TCSAFLUSH) == 0 && tcgetattr(tty_, &now) == 0;
    if (!set || (now.c_lflag & ECHO) != 0) {
      const std::string why = set ? "it still echoes" : std::strerror(errno);
      restore();
      throw UsageError("cannot turn off echo on the terminal: " + why);
    }
  }
  ~QuietTerminal() { restore(); }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

  // Waits until `tty` can be read; false when an ending signal came meanwhile.
  bool wait_for_input() const {
    pollfd fd{tty_, POLLIN, 0};
    while (caught_signal == 0) {
      if (ppoll(&fd, 1, nullptr, &waiting_mask_) > 0) return true;
      if (errno != EINTR) fail_on_terminal("cannot read");
    }
    return false;
  }

 private:
  void restore() {
    if (restored_) return;
    restored_ = true;
    // Flushing drops what was typed and not taken: the rest of a line too long, or of one cut
    // by a signal, must not reach the shell as a command.
    set_terminal(tty_, saved_, TCSAFLUSH);
    const int noted = caught_signal;
    if (noted != 0) (void)!write(tty_, "\n", 1);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &old_actions_[i], nullptr);
    }
    if (noted != 0) raise(noted);  // pending until the mask is restored
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

  int tty_;
  termios saved_;
  sigset_t old_mask_{};
  sigset_t waiting_mask_{};
  struct sigaction old_actions_[std::size(kEndingSignals)]{};
  bool restored_ = false;
};

}  // namespace

std::optional<std::string> prompt_secret(const std::string& prompt) {
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{tty};
  return prompt_secret_on(tty, prompt);
}

std::optional<std::string> prompt_secret_on(int tty, const std::string& prompt) {
  termios saved{};
  if (tcgetattr(tty, &saved) != 0) return std::nullopt;
  std::string line;
  bool interrupted = false;
  {
    const QuietTerminal quiet(tty, saved);
    (void)!write(tty, prompt.data(), prompt.size());
    char buffer[256];
    while (true) {
      if (!quiet.wait_for_input()) {
        interrupted = true;
        break;
      }
      const ssize_t n = read(tty, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail_on_terminal("cannot read");
      const std::string_view got(buffer, static_cast<std::size_t>(n));
      const std::size_t end = got.find('\n');
      line.append(got.substr(0, end));
      if (line.size() > kMaxPromptedSecret) {
        throw UsageError("the password typed is longer than " + std::to_string(kMaxPromptedSecret) +
                         " bytes");
      }
      if (n == 0 || end != std::string_view::npos) break;
    }
  }
  // A signal that did not end the program still ends the prompt.
  if (interrupted) throw UsageError("the password prompt was interrupted");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace plx::hostio
