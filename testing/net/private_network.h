// For a test that must run in a network namespace of its own: only the loopback interface,
// up, so that no packet can leave the machine and port 4900 is free.
#pragma once

namespace plx::test {

// Call first thing in the test body:  if (!plx::test::in_private_network()) return;
// In the test process it runs this same test again in a child process under `unshare -n`,
// expects the child to pass and returns false; it skips the test when no namespace can be
// made (not root). Inside the child it returns true.
bool in_private_network();

}  // namespace plx::test
