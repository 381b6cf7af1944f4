/*
 * Runs the current test a second time in a child process, with a filter that names it alone. An
 * environment variable set only in the child tells the two apart, so the child goes on to the test
 * body while the parent just judges its exit status.
 */
#include "testing/net/private_network.h"

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace plx::test {
namespace {

constexpr char kMarker[] = "PARLIX_PRIVATE_NETWORK";
constexpr char kBringUpLoopback[] = "ip link set lo up";

// A function of its own because GTEST_SKIP returns without a value, which a bool function cannot
// do.
void skip_without_namespace() {
  GTEST_SKIP() << "needs a network namespace (unshare -n as root)";
}

}  // namespace

bool in_private_network() {
  if (std::getenv(kMarker) != nullptr) return true;
  const std::string probe =
      std::string("unshare -n sh -c '") + kBringUpLoopback + "' >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) {
    skip_without_namespace();
    return false;
  }
  char self[PATH_MAX] = {};
  // readlink adds no terminating zero; the byte held back keeps the one from the initializer.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    ADD_FAILURE() << "cannot find this test's executable";
    return false;
  }
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  // The shell receives the executable as $0 and the filter as $1, so neither needs quoting.
  const std::string script = std::string(kBringUpLoopback) + " && exec \"$0\" \"$@\"";

  const pid_t child = fork();
  if (child == 0) {
    setenv(kMarker, "1", 1);
    execlp("unshare", "unshare", "-n", "sh", "-c", script.c_str(), self, filter.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) {
    ADD_FAILURE() << "cannot run the test in a network namespace";
    return false;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the test failed in its network namespace (wait status " << status << ")";
  return false;
}

}  // namespace plx::test
