#include "hostio/terminal_editor.h"

#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <stdexcept>
#include <system_error>
#include <utility>

// readline's headers need <cstdio> first.
#include <readline/history.h>
#include <readline/readline.h>

namespace plx::hostio {
namespace {

// How many keys are read in one turn of the loop before others get theirs: a paste is long.
constexpr int kKeysPerTurn = 4096;

// readline's state is the process's: the one editor that lives.
TerminalEditor* active = nullptr;

// readline takes characters as the locale's LC_CTYPE says. The screen is UTF-8 whatever the
// locale, so a locale of another character set gives way to C.UTF-8.
void read_utf8() {
  if (std::setlocale(LC_CTYPE, "") == nullptr ||
      std::string_view(nl_langinfo(CODESET)) != "UTF-8") {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

std::FILE* open_copy(int fd, const char* mode) {
  const int copy = dup(fd);
  std::FILE* file = copy < 0 ? nullptr : fdopen(copy, mode);
  if (file == nullptr) {
    const int error = errno;
    if (copy >= 0) close(copy);
    throw std::system_error(error, std::generic_category(), "cannot open the terminal");
  }
  return file;
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

}  // namespace

bool TerminalEditor::wanted(int in, int out) {
  return isatty(in) == 1 && isatty(out) == 1;
}

TerminalEditor::TerminalEditor(asio::io_context& io, int in, int out, std::string prompt,
                               std::function<void(const Input&)> typed, std::size_t longest_line)
    : typed_(std::move(typed)),
      longest_line_(longest_line),
      prompt_(std::move(prompt)),
      input_(io),
      ending_(io) {
  if (active != nullptr) throw std::logic_error("only one terminal editor may live at a time");
  in_ = open_copy(in, "r");
  try {
    out_ = open_copy(out, "w");
    input_.assign(dup(fileno(in_)));
  } catch (...) {
    if (out_ != nullptr) std::fclose(out_);
    std::fclose(in_);
    throw;
  }
  active = this;
  read_utf8();
  rl_instream = in_;
  rl_outstream = out_;
  // Ctrl-C and the other signals are the program's own; readline leaves them alone.
  rl_catch_signals = 0;
  // The line entered is erased by enter(); readline then prints nothing more of it.
  rl_erase_empty_line = 1;
  rl_callback_handler_install(prompt_.c_str(), &TerminalEditor::line_done);
  // Bound after the user's inputrc is read, so that they hold: Enter hands the line over, and
  // Tab is a character of the chat, not a file name to complete.
  for (const Keymap map : {emacs_standard_keymap, vi_insertion_keymap, vi_movement_keymap}) {
    rl_bind_key_in_map('\r', &TerminalEditor::enter, map);
    rl_bind_key_in_map('\n', &TerminalEditor::enter, map);
  }
  rl_bind_key_in_map('\t', rl_insert, emacs_standard_keymap);
  rl_bind_key_in_map('\t', rl_insert, vi_insertion_keymap);
  stifle_history(kHistoryLines);

  for (const int s : {SIGHUP, SIGQUIT}) {
    struct sigaction now {};
    if (sigaction(s, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) ending_.add(s);
  }
  ending_.async_wait([this](const std::error_code& ec, int signal) {
    if (ec) return;
    give_back();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  });
  wait_for_input();
}

TerminalEditor::~TerminalEditor() {
  give_back();
}

void TerminalEditor::give_back() {
  if (given_back_) return;
  given_back_ = true;
  input_.close();
  ending_.cancel();
  if (rl_end == 0) {
    rl_clear_visible_line();
  } else {
    rl_point = rl_end;
    rl_redisplay();
    std::fputc('\n', out_);
  }
  rl_callback_handler_remove();  // the terminal's own mode again
  clear_history();
  rl_instream = nullptr;
  rl_outstream = nullptr;
  std::fclose(in_);
  std::fclose(out_);
  active = nullptr;
}

void TerminalEditor::print(std::string_view line) {
  rl_clear_visible_line();
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  rl_forced_update_display();
  std::fflush(out_);
}

void TerminalEditor::wait_for_input() {
  input_.async_wait(asio::posix::stream_descriptor::wait_read, [this](const std::error_code& ec) {
    if (!ec) read_keys();
  });
}

void TerminalEditor::read_keys() {
  for (int keys = 0; keys < kKeysPerTurn && readable(fileno(in_)); ++keys) {
    rl_callback_read_char();
    hand_over();
    if (end_) return;  // nothing comes after the end
  }
  wait_for_input();
}

int TerminalEditor::enter(int count, int key) {
  active->entered_.emplace(rl_line_buffer, static_cast<std::size_t>(rl_end));
  // Erased where it was typed, and handed over empty: with rl_erase_empty_line, readline then
  // leaves the screen as it is and starts the next line where this one began. Deleted, not
  // replaced, so that the undo list can still restore a line of the history that was edited.
  rl_clear_visible_line();
  rl_delete_text(0, rl_end);
  rl_point = 0;
  rl_mark = 0;
  return rl_newline(count, key);
}

void TerminalEditor::line_done(char* line) {
  if (line == nullptr) {
    active->end_ = true;
  } else if (!active->entered_) {
    // Entered by a key of the user's own binding (accept-line elsewhere): readline has left
    // it on the screen; it is handed over all the same.
    active->entered_.emplace(line);
  }
  std::free(line);
}

void TerminalEditor::one_line(std::string_view line) {
  if (line.size() > longest_line_) {
    typed_({Input::Kind::TooLong, {}});
    return;
  }
  const std::string text(line);
  const HIST_ENTRY* last = history_get(history_base + history_length - 1);
  if (!text.empty() && (last == nullptr || text != last->line)) add_history(text.c_str());
  using_history();  // the next Up starts from the newest line
  typed_({Input::Kind::Line, text});
}

void TerminalEditor::hand_over() {
  if (entered_) {
    const std::string text = std::move(*entered_);
    entered_.reset();
    // A paste may hold line ends (readline makes a CR in it LF): each ends a line of its own;
    // one at the very end starts no empty line after it.
    std::string_view rest = text;
    do {
      const std::size_t end = std::min(rest.find_first_of("\r\n"), rest.size());
      one_line(rest.substr(0, end));
      rest.remove_prefix(std::min(rest.size(), end + 1));
    } while (!rest.empty());
  }
  if (end_) typed_({Input::Kind::End, {}});
}

}  // namespace plx::hostio
