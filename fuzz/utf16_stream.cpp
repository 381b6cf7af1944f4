// Text encoded in pieces gives what encoding it at once gives, wherever the pieces are cut,
// and the bytes are well-formed UTF-8.
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/text.h"

namespace {

constexpr std::size_t kEveryCutUpTo = 512;  // units; longer texts get a cut every 61 units

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const plx::String text = plx::fuzz::units_of(data, size);
  const std::u16string_view view = text;
  const std::string whole = plx::to_utf8(text);
  const std::size_t step = text.size() <= kEveryCutUpTo ? 1 : 61;
  for (std::size_t cut = 0; cut <= text.size(); cut += step) {
    plx::Utf16StreamEncoder encoder;
    std::string out;
    encoder.encode(view.substr(0, cut), out);
    encoder.encode(view.substr(cut), out);
    encoder.finish(out);
    plx::fuzz::check(out == whole, "two pieces to encode as the whole");
  }
  plx::Utf16StreamEncoder encoder;
  std::string out;
  for (char16_t unit : text) encoder.encode(std::u16string_view(&unit, 1), out);
  encoder.finish(out);
  plx::fuzz::check(out == whole, "unit by unit to encode as the whole");
  plx::fuzz::check(plx::to_utf8(plx::from_utf8(whole)) == whole, "the bytes to be well-formed");
  return 0;
}
