// Memory that held a secret (a password, an invitation's key) is wiped before it is given back,
// so that no copy of the secret outlives its use in a freed buffer.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <openssl/crypto.h>

namespace plx {

// An allocator that wipes (OPENSSL_cleanse) what it gives back, so that a string that grows
// leaves no copy behind in the buffer it outgrew.
template <class T>
struct CleansingAllocator {
  using value_type = T;
  CleansingAllocator() = default;
  template <class U>
  CleansingAllocator(const CleansingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const CleansingAllocator<U>&) const {
    return true;
  }
};

// A string for secret text. Short texts live in the object itself, which its allocator never
// sees: forget() it before it goes.
using SecretString = std::basic_string<char, std::char_traits<char>, CleansingAllocator<char>>;

// Wipes everything `text` holds, up to its capacity (what it held before it shrank too), and
// empties it.
template <class Text>
void forget(Text& text) {
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size() * sizeof(typename Text::value_type));
  text.clear();
}

// Overwrites the stack below the caller's frame, where a call that has returned may have left
// a secret in a buffer of its own (a text conversion works a block at a time on the stack).
void scrub_stack();

}  // namespace plx
