// The form file reader on any bytes: nothing but Error may escape, and a form it reads is
// written and read back as the same form.
#include <string_view>

#include "container/form_file.h"
#include "fuzz/fuzz_check.h"
#include "platform/error.h"

namespace {

bool same_value(const plx::Variant& a, const plx::Variant& b) {
  if (a.type() == plx::Variant::Type::Font && b.type() == plx::Variant::Type::Font) {
    return a.to_font()->description() == b.to_font()->description();
  }
  return a == b;
}

bool same_form(const plx::SavedForm& a, const plx::SavedForm& b) {
  if (a.controls.size() != b.controls.size()) return false;
  for (std::size_t i = 0; i < a.controls.size(); ++i) {
    const plx::SavedControl& x = a.controls[i];
    const plx::SavedControl& y = b.controls[i];
    if (x.name != y.name || x.kind != y.kind || x.width != y.width || x.height != y.height ||
        x.properties.size() != y.properties.size()) {
      return false;
    }
    // The writer puts the font last; compare by key.
    for (const plx::SavedProperty& p : x.properties) {
      bool found = false;
      for (const plx::SavedProperty& q : y.properties) {
        if (q.key == p.key) found = same_value(p.value, q.value);
      }
      if (!found) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const plx::FontDescription ambient{u"MS Sans Serif", 8.25};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  plx::SavedForm form;
  try {
    form = plx::parse_form_file(text, "fuzz.toml", ambient);
  } catch (const plx::Error&) {
    return 0;  // refused, as a damaged file should be
  }
  const std::string written = plx::format_form_file(form);
  plx::SavedForm again;
  try {
    again = plx::parse_form_file(written, "written.toml", ambient);
  } catch (const plx::Error&) {
    plx::fuzz::check(false, "a written form to read back");
  }
  plx::fuzz::check(same_form(form, again), "a written form to read back as the same form");
  return 0;
}
