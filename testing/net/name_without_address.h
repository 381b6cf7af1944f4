// A name the name service answers with no address at all. A test binary that has
// name_without_address.cpp among its own sources (not through a library, so that it is
// always linked) gets a getaddrinfo of its own that knows this one name and hands every other
// to the system's; only such a binary meets it.
#pragma once

namespace plx::test {

inline constexpr char16_t kNameWithoutAddress[] = u"no-address.test";

}  // namespace plx::test
