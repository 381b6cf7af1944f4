#include "mail/secret_memory.h"

namespace plx {

// Not inlined, so that its buffer lies where the frames of the caller's last calls lay.
[[gnu::noinline]] void scrub_stack() {
  char scrub[64 * 1024];
  OPENSSL_cleanse(scrub, sizeof scrub);
}

}  // namespace plx
