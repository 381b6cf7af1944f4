// A program run by a test: its standard input written by the test, its standard output and
// error read into lines as they come. Killed and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace plx::test {

class Process {
 public:
  // Where the program's standard input comes from: a pipe, or a pseudo-terminal (without
  // echo), so that the program finds a terminal to ask on.
  enum class Input { pipe, terminal };

  // Runs argv[0] (a path) with `environment` ("NAME=value") added to the test's own.
  explicit Process(std::vector<std::string> argv, std::vector<std::string> environment = {},
                   Input input = Input::pipe);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void write(std::string_view bytes);
  void close_input();
  // Sends the signal `number` to the program.
  void signal(int number);

  // Waits until a line of output contains `text`; true when one does.
  bool wait_for(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Every line of output so far (standard output and error together), without line ends.
  std::vector<std::string> lines();
  // All output so far in one text, for failure messages.
  std::string output();

  // The exit code once the program has ended within `limit`; -1 for a signal; nullopt when
  // it is still running.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  void read_output(int fd);

  pid_t pid_ = -1;
  int input_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  std::optional<int> exit_code_;
};

}  // namespace plx::test
