// The conversions of Variant from text and from numbers: nothing but Error may escape, and a
// number converted to text converts back to the same number.
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "platform/error.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace {

template <class F>
void converts_or_refuses(F&& convert) {
  try {
    convert();
  } catch (const plx::Error&) {
    // a refusal, as the conversion rules allow
  }
}

void all_conversions(const plx::Variant& v) {
  converts_or_refuses([&] {
    const std::int16_t n = v.to_int16();
    plx::fuzz::check(plx::Variant(plx::Variant(n).to_string()).to_int16() == n,
                     "a 16-bit value to survive text");
  });
  converts_or_refuses([&] {
    const std::int32_t n = v.to_int32();
    plx::fuzz::check(plx::Variant(plx::Variant(n).to_string()).to_int32() == n,
                     "a 32-bit value to survive text");
  });
  converts_or_refuses([&] { (void)v.to_float(); });
  converts_or_refuses([&] {
    const plx::Boolean b = v.to_Boolean();
    plx::fuzz::check(b == plx::Boolean::True || b == plx::Boolean::False, "True or False");
  });
  converts_or_refuses([&] { (void)v.to_string(); });
}

}  // namespace

// The first byte picks what the rest is: text (UTF-8), or the bytes of a number.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t kind = data[0] % 4;
  const auto* rest = reinterpret_cast<const char*>(data + 1);
  const std::size_t rest_size = size - 1;
  if (kind == 0) {
    all_conversions(plx::Variant(plx::from_utf8(std::string_view(rest, rest_size))));
  } else if (kind == 1 && rest_size >= sizeof(std::int16_t)) {
    std::int16_t n;
    std::memcpy(&n, rest, sizeof n);
    all_conversions(plx::Variant(n));
  } else if (kind == 2 && rest_size >= sizeof(std::int32_t)) {
    std::int32_t n;
    std::memcpy(&n, rest, sizeof n);
    all_conversions(plx::Variant(n));
  } else if (kind == 3 && rest_size >= sizeof(float)) {
    float f;
    std::memcpy(&f, rest, sizeof f);
    all_conversions(plx::Variant(f));
  }
  return 0;
}
