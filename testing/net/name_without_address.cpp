/*
 * Interposes getaddrinfo: success with a null list for one name, otherwise the next definition,
 * looked up once through RTLD_NEXT because a direct call would recurse.
 */
#include "testing/net/name_without_address.h"

#include <dlfcn.h>
#include <netdb.h>

#include <string_view>

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
  if (node && std::string_view(node) == "no-address.test") {
    *result = nullptr;
    return 0;
  }
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, result);
}
