// What the container's tests share: a directory of their own and a form on a loop whose mail
// components are fakes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>

#include "components/asio_component_factory.h"
#include "container/form.h"

namespace plx::test {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, std::string_view text);

// A form in design mode with the ambient font "MS Sans Serif" 8.25 pt, its components on a
// real loop that the tests never run.
struct FormFixture {
  asio::io_context io;
  AsioComponentFactory components{io};
  Form form{components};
};

}  // namespace plx::test
