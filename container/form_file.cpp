/*
 * Turns TOML text into a SavedForm and a SavedForm back into text. Parsing goes through a Reader:
 * the bytes are checked as UTF-8, toml++ builds the tree, and the tables under "control" become
 * SavedControls one by one; the first fault found throws through fail with the file, the line and,
 * once known, the control. Writing prints the same structure, scalars before the font's sub-table,
 * in spellings that read_value understands. Both directions test font numbers against
 * kFontNumbers. Neither converts a value to its property's type, so a value that parses can still
 * be refused when the control loads it.
 */
#include "container/form_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <sstream>

#include <toml++/toml.h>

#include "container/form.h"
#include "platform/error.h"
#include "platform/printable.h"
#include "platform/text.h"

namespace plx {

namespace {

// The keys a control's table may hold besides its properties.
constexpr std::string_view kName = "name";
constexpr std::string_view kKind = "kind";
constexpr std::string_view kWidth = "width";
constexpr std::string_view kHeight = "height";
constexpr std::string_view kFont = "Font";

// Every key the control reads, "qpassword" included: a hand-written password loads.
constexpr std::string_view kPropertyKeys[] = {
    "BackColor",       "ForeColor",      "Enabled",        "Font",          "BackStyle",
    "BorderStyle",     "qpassword",      "qusername",      "qyouridentity", "qhostemail",
    "qconnecttoemail", "QPOPMAILSERVER", "QSMTPMAILSERVER"};

// The offset of the first byte that does not belong to a well-formed UTF-8 sequence (overlong
// forms, surrogates and values above U+10FFFF included), or npos.
std::size_t first_invalid_utf8(std::string_view text) {
  // Steps by whole characters, so a continuation byte is not mistaken for a start. For "# "
  // followed by C0 AF it returns offset 2, which check_utf8 reports as byte 3.
  for (std::size_t i = 0; i < text.size();) {
    const std::optional<Utf8Character> c = utf8_character_at(text, i);
    if (!c) return i;
    i += c->length;
  }
  return std::string_view::npos;
}

// How an error shows a text from the file: on one line, control characters as \xNN, and past 64
// bytes cut and ended by "...".
constexpr Printing kInError{.mark = Printing::Mark::Hex, .limit = 64};

// The rules of a font's numbers, for reading a form file and for writing one: what load
// refuses, save refuses too, so that a saved form always loads.
struct FontNumber {
  std::string_view key;
  bool integer;
  double least;  // excluded when `integer` is false: a size is more than 0
  double most;
  const char* rule;
  // Both accessors speak double, so that one table serves the size as well as the 16-bit weight
  // and charset. `set` narrows without a test of its own: call it after allows().
  double (*get)(const FontDescription&);
  void (*set)(FontDescription&, double);

  // NaN is refused on both branches, since its comparisons are false. A size of 0 fails and 1638
  // passes; a weight of 700.5 fails because trunc gives 700.
  bool allows(double v) const {
    return (integer ? v >= least && v == std::trunc(v) : v > least) && v <= most;
  }
};

// A row added here is at once accepted by read_font and checked by write_font, but write_font must
// also be given a line that prints it. The row order decides which fault a save reports first.
constexpr FontNumber kFontNumbers[] = {
    {"size", false, 0, 1638, "must be more than 0 and at most 1638 points",
     [](const FontDescription& f) { return f.size; },
     [](FontDescription& f, double v) { f.size = v; }},
    {"weight", true, 0, 1000, "must be an integer from 0 to 1000",
     [](const FontDescription& f) { return static_cast<double>(f.weight); },
     [](FontDescription& f, double v) { f.weight = static_cast<std::int16_t>(v); }},
    {"charset", true, 0, 255, "must be an integer from 0 to 255",
     [](const FontDescription& f) { return static_cast<double>(f.charset); },
     [](FontDescription& f, double v) { f.charset = static_cast<std::int16_t>(v); }},
};

// Setting bit 0x20 folds ASCII case: 'C' (0x43) and 'c' (0x63) both give 0x63. Digits already have
// the bit, and '_' becomes 0x7F, which no letter or digit gives. Between names that
// valid_control_name accepted, a match therefore means equal but for case.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

// Holds just the source name for messages and the ambient font for attributes left out. The form
// being built is a local of read(), so a throw from any helper discards it whole.
class Reader {
 public:
  Reader(const std::string& file_name, const FontDescription& ambient)
      : file_(file_name), ambient_(ambient) {}

  // Gives, for example, f.toml:4: control "chat", unknown key "colour". A line of 0 or an empty
  // control name leaves its part out. The control name goes in unescaped, so pass one only after
  // valid_control_name has accepted it. Being [[noreturn]], it can end a function that owes a
  // result, and the code after a check may rely on the check.
  [[noreturn]] void fail(int line, const std::string& control, const std::string& what) const {
    std::string text = file_;
    if (line > 0) text += ":" + std::to_string(line);
    text += ": ";
    if (!control.empty()) text += "control \"" + control + "\", ";
    text += what;
    throw Error(form_error::kInvalidFormat, from_utf8(text));
  }

  static int line_of(const toml::node& node) { return static_cast<int>(node.source().begin.line); }
  static int line_of(const toml::key& key) { return static_cast<int>(key.source().begin.line); }

  void check_utf8(std::string_view text) const {
    const std::size_t at = first_invalid_utf8(text);
    if (at == std::string_view::npos) return;
    // Counts the newlines before the bad byte, so a fault on the first line gives 1. The byte
    // number in the message counts from the start of the file, not of the line.
    const auto line =
        1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    fail(static_cast<int>(line), "",
         "the file is not valid UTF-8 (byte " + std::to_string(at + 1) + ")");
  }

  SavedForm read(std::string_view text) {
    // Comes before the parser, so that bad bytes are reported with their position and the texts
    // later given to from_utf8 come from checked input.
    check_utf8(text);
    toml::table root;
    try {
      // The parser itself refuses a key given twice in one table, so the loops below meet a key
      // once and need no test for duplicates.
      root = toml::parse(text, file_);
    } catch (const toml::parse_error& e) {
      fail(static_cast<int>(e.source().begin.line), "",
           "not valid TOML: " + std::string(e.description()));
    }
    SavedForm form;
    // "control" is the one key allowed here, so the body completes at most once. An empty file
    // gives a form without controls.
    for (auto&& [key, node] : root) {
      if (key.str() != "control") {
        fail(line_of(key), "",
             "unknown key \"" + printable(key.str(), kInError) +
                 "\": a form file holds [[control]] tables");
      }
      const toml::array* controls = node.as_array();
      // [control] with single brackets is a table, for which as_array gives null. Past this test
      // the elements are known to be tables, which the unchecked as_table() below depends on.
      if (!controls || !controls->is_array_of_tables()) {
        fail(line_of(node), "", "\"control\" must be written as [[control]] tables");
      }
      // Tested before any control is read. It also bounds the work of check_unique: 256 names make
      // at most 256 * 255 / 2 = 32640 comparisons.
      if (controls->size() > kMaxControls) {
        fail(line_of(node), "", "more than " + std::to_string(kMaxControls) + " controls");
      }
      for (const toml::node& element : *controls) {
        form.controls.push_back(read_control(*element.as_table()));
        check_unique(form);
      }
    }
    return form;
  }

 private:
  // Fetches the name by itself, then walks all keys and hands each value to the reader that fits
  // its key. toml++ keeps a table sorted by key, so properties are collected, and the first fault
  // is found, in that order and not in the order of the file. A width or height left out keeps the
  // value SavedControl starts with.
  SavedControl read_control(const toml::table& table) {
    SavedControl control;
    control.line = line_of(table);
    // The name first, so that every other error can name the control.
    if (const toml::node* name = table.get(kName)) {
      const auto* text = name->as_string();
      if (!text) fail(line_of(*name), "", "\"name\" must be a text");
      control.name = from_utf8(text->get());
      if (!valid_control_name(control.name)) {
        fail(line_of(*name), "",
             "the name \"" + printable(text->get(), kInError) +
                 "\" is not 1 to 64 letters, digits or '_' starting with a letter");
      }
    } else {
      fail(control.line, "", "a [[control]] table without a \"name\"");
    }
    const std::string name = to_utf8(control.name);
    bool has_kind = false;
    for (auto&& [key, node] : table) {
      const std::string_view k = key.str();
      if (k == kName) continue;
      if (k == kKind) {
        const auto* text = node.as_string();
        if (!text) fail(line_of(node), name, "key \"kind\": must be a text");
        if (from_utf8(text->get()) != kParlixKind) {
          fail(line_of(node), name,
               "key \"kind\": unknown kind \"" + printable(text->get(), kInError) +
                   "\" (a form holds \"parlix\")");
        }
        control.kind = kParlixKind;
        has_kind = true;
      } else if (k == kWidth || k == kHeight) {
        (k == kWidth ? control.width : control.height) = read_size(node, name, k);
      } else if (k == kFont) {
        // An inline table, Font = { size = 12 }, arrives as a table node too and is accepted like
        // the [control.Font] form.
        const toml::table* font = node.as_table();
        if (!font) fail(line_of(node), name, "key \"Font\": must be a [control.Font] table");
        control.properties.push_back(
            {u"Font", Variant(std::make_shared<Font>(read_font(*font, name))), line_of(key)});
      } else if (is_property(k)) {
        // The key's line is stored with the value, for errors that show up after parsing:
        // BackStyle = 70000 is accepted here and refused as an overflow when the control loads,
        // still with its line.
        control.properties.push_back({from_utf8(k), read_value(node, name, k), line_of(key)});
      } else {
        std::string what = "unknown key \"" + printable(k, kInError) + "\"";
        // Keys match by exact case, so qpopmailserver ends up here; the loop adds the spelling
        // that differs from it in case alone.
        for (std::string_view known : kPropertyKeys) {
          if (same_letters(k, known)) what += " (did you mean \"" + std::string(known) + "\"?)";
        }
        fail(line_of(key), name, what);
      }
    }
    // Absence is known only after the whole table has been walked. There is no key to point at, so
    // the line is that of the table.
    if (!has_kind) fail(control.line, name, "no \"kind\" (kind = \"parlix\")");
    return control;
  }

  static bool is_property(std::string_view key) {
    for (std::string_view known : kPropertyKeys) {
      if (key == known) return true;
    }
    return false;
  }

  // Compares the newest control with those before it, so it must run after every push_back. "CHAT"
  // is refused after "chat", and the message gives the line of both tables.
  void check_unique(const SavedForm& form) const {
    const SavedControl& last = form.controls.back();
    for (std::size_t i = 0; i + 1 < form.controls.size(); ++i) {
      const SavedControl& other = form.controls[i];
      if (same_letters(to_utf8(other.name), to_utf8(last.name))) {
        fail(last.line, to_utf8(last.name),
             "the name is taken by the control at line " + std::to_string(other.line));
      }
    }
  }

  float read_size(const toml::node& node, const std::string& control, std::string_view key) const {
    double value = 0;
    if (const auto* i = node.as_integer()) {
      value = static_cast<double>(i->get());
    } else if (const auto* f = node.as_floating_point()) {
      value = f->get();
    } else {
      fail(line_of(node), control, "key \"" + std::string(key) + "\": must be a number of twips");
    }
    // Phrased as a negated range so that NaN, which fails both comparisons, is refused along with
    // -1 and inf. The upper bound keeps the cast to float within range.
    if (!(value >= 0 && value <= std::numeric_limits<float>::max())) {
      fail(line_of(node), control,
           "key \"" + std::string(key) + "\": must be a finite number of twips, 0 or more");
    }
    return static_cast<float>(value);
  }

  // A property value as the host holds it; the control converts it when it loads.
  Variant read_value(const toml::node& node, const std::string& control,
                     std::string_view key) const {
    if (const auto* text = node.as_string()) return Variant(from_utf8(text->get()));
    if (const auto* b = node.as_boolean()) return Variant(to_Boolean(b->get()));
    if (const auto* i = node.as_integer()) {
      const std::int64_t v = i->get();
      // The bits of the hexadecimal flag cover those of octal and binary, so one mask finds all
      // three notations.
      const bool pattern = (i->flags() & toml::value_flags::format_as_hexadecimal) !=
                           toml::value_flags::none;  // hex, octal or binary
      // 0x8000000D is 2147483661, too large for a signed 32-bit integer; going through uint32
      // keeps the bits and gives -2147483635. Small patterns become 32-bit values as well, so 0xFF
      // is a Long of 255. 0x100000000 fails the bound and ends as text below.
      if (pattern && v >= 0 && v <= 0xFFFFFFFF) {
        return Variant(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
      }
      // The narrowest type is tried first: 2 becomes an Integer, 70000 a Long and 99999999999 the
      // text "99999999999".
      if (v >= INT16_MIN && v <= INT16_MAX) return Variant(static_cast<std::int16_t>(v));
      if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<std::int32_t>(v));
      return Variant(from_utf8(std::to_string(v)));
    }
    if (const auto* f = node.as_floating_point()) {
      const double v = f->get();
      // The range test must precede the cast, since casting a double beyond float's range is
      // undefined. 2.5 survives the round trip and becomes a Single; 0.1 does not and goes on as
      // the text "0.1".
      if (std::isfinite(v) && std::fabs(v) <= std::numeric_limits<float>::max() &&
          static_cast<double>(static_cast<float>(v)) == v) {
        return Variant(static_cast<float>(v));
      }
      char buffer[64];
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
      return Variant(from_utf8(std::string_view(buffer, end - buffer)));
    }
    fail(line_of(node), control,
         "key \"" + std::string(key) + "\": must be a text, a number, true or false");
  }

  FontDescription read_font(const toml::table& table, const std::string& control) const {
    FontDescription font = ambient_;
    for (auto&& [key, node] : table) {
      const std::string_view k = key.str();
      const std::string where = "key \"Font." + std::string(k) + "\": ";
      const int line = line_of(node);
      if (k == "name") {
        const auto* text = node.as_string();
        if (!text) fail(line, control, where + "must be a text");
        font.name = from_utf8(text->get());
      } else if (const FontNumber* rule = font_number(k)) {
        std::optional<double> v;
        if (const auto* i = node.as_integer()) v = static_cast<double>(i->get());
        // A rule for integers ignores a floating-point node, so weight = 700.0 is refused although
        // its value is whole. A size may be written 12 or 12.5.
        if (const auto* f = node.as_floating_point(); f && !rule->integer) v = f->get();
        if (!v || !rule->allows(*v)) fail(line, control, where + rule->rule);
        rule->set(font, *v);
      } else if (k == "italic" || k == "underline" || k == "strikethrough") {
        const auto* b = node.as_boolean();
        if (!b) fail(line, control, where + "must be true or false");
        (k == "italic"      ? font.italic
         : k == "underline" ? font.underline
                            : font.strikethrough) = b->get();
      } else {
        fail(line_of(key), control,
             "unknown key \"Font." + printable(k, kInError) +
                 "\" (a font has name, size, weight, italic, underline, strikethrough, charset)");
      }
    }
    return font;
  }

  static const FontNumber* font_number(std::string_view key) {
    for (const FontNumber& rule : kFontNumbers) {
      if (rule.key == key) return &rule;
    }
    return nullptr;
  }

  std::string file_;
  FontDescription ambient_;
};

std::string toml_string(std::string_view utf8) {
  std::string out = "\"";
  for (const char ch : utf8) {
    // Made unsigned so that the bytes of multi-byte UTF-8 characters, negative where char is
    // signed, do not fall under the test for control characters and are copied as they are.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04X", c);
          out += escape;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// TOML wants a fraction or an exponent in every float.
template <class Float>
std::string float_text(Float v) {
  // These two must leave before the end of the function, where they would gain a ".0".
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buffer[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same Float. The
  // template matters for this: 0.1f prints as 0.1, but widened to double it would print as
  // 0.10000000149011612.
  std::string text(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
  // 10 becomes 10.0, as a plain 10 would be read back as an integer; 1e+30 has its exponent and
  // stays.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string size_text(float twips) {
  // Whole sizes are written as integers, 4215 and not 4215.0. The bound keeps infinity and huge
  // values away from the cast; they go to float_text, as 2000.5 does.
  if (twips == std::trunc(twips) && std::fabs(twips) < 1e9f) {
    return std::to_string(static_cast<long long>(twips));
  }
  return float_text(twips);
}

std::string value_text(const Variant& v) {
  switch (v.type()) {
    case Variant::Type::Integer:
      return std::to_string(v.to_int16());
    case Variant::Type::Long: {
      // 32-bit values are colours here: as a bit pattern, the way colours are read.
      char text[16];
      // The hex notation also preserves the type: a Long of 255 is written 0x000000FF and read
      // back as a Long, while a decimal 255 would return as an Integer.
      std::snprintf(text, sizeof text, "0x%08X", static_cast<std::uint32_t>(v.to_int32()));
      return text;
    }
    case Variant::Type::Single:
      return float_text(v.to_float());
    case Variant::Type::Boolean:
      return v.to_Boolean() == Boolean::False ? "false" : "true";
    case Variant::Type::String:
      return toml_string(to_utf8(v.to_string()));
    case Variant::Type::Empty:
    case Variant::Type::Font:
      break;
  }
  return "";  // not reached: the bag refuses Empty, fonts are written as tables
}

void write_font(std::ostringstream& out, const Font& font, const String& control) {
  // The numbers are checked before the table is begun. The throw leaves format_form_file without a
  // result, so its caller gets no partial text.
  for (const FontNumber& rule : kFontNumbers) {
    const double v = rule.get(font.description());
    if (!rule.allows(v)) {
      char shown[64];
      const std::string_view value(shown, std::to_chars(shown, shown + sizeof shown, v).ptr);
      throw Error(form_error::kInvalidValue,
                  from_utf8("control \"" + to_utf8(control) + "\", key \"Font." +
                            std::string(rule.key) + "\": " + rule.rule + ", not " +
                            std::string(value) + ": a form file could not load it back"));
    }
  }
  // In TOML, [control.Font] belongs to the latest [[control]] element, so this must run while that
  // control is the last one written.
  out << "\n[control.Font]\n"
      << "name = " << toml_string(to_utf8(font.name())) << "\n"
      << "size = " << float_text(font.size()) << "\n"
      << "weight = " << font.weight() << "\n"
      << "italic = " << (font.italic() ? "true" : "false") << "\n"
      << "underline = " << (font.underline() ? "true" : "false") << "\n"
      << "strikethrough = " << (font.strikethrough() ? "true" : "false") << "\n"
      << "charset = " << font.charset() << "\n";
}

}  // namespace

bool valid_control_name(const String& name) {
  // The size counts UTF-16 units, which equals characters here because the loop below lets only
  // ASCII through. The test for empty also guards name[0].
  if (name.empty() || name.size() > 64) return false;
  const auto letter = [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  };
  if (!letter(name[0])) return false;
  for (char16_t c : name) {
    if (!letter(c) && !(c >= u'0' && c <= u'9') && c != u'_') return false;
  }
  return true;
}

SavedForm parse_form_file(std::string_view text, const std::string& file_name,
                          const FontDescription& ambient) {
  return Reader(file_name, ambient).read(text);
}

std::string format_form_file(const SavedForm& form) {
  std::ostringstream out;
  out << "# A parlix form: one [[control]] table per control. A property at its default is left\n"
         "# out; the password is never saved.\n";
  for (const SavedControl& control : form.controls) {
    out << "\n[[control]]\n"
        << "name = " << toml_string(to_utf8(control.name)) << "\n"
        << "kind = " << toml_string(to_utf8(control.kind)) << "\n"
        << "width = " << size_text(control.width) << "\n"
        << "height = " << size_text(control.height) << "\n";
    // Set aside until the scalar keys are out. It stays null for a font of Nothing, and then no
    // table is written.
    const Font* font = nullptr;
    for (const SavedProperty& p : control.properties) {
      if (p.value.type() == Variant::Type::Font) {
        font = p.value.to_font().get();
        continue;
      }
      // The key is written bare, which TOML permits for ASCII letters, digits, '_' and '-'; a
      // property name with other characters would need quotes.
      out << to_utf8(p.key) << " = " << value_text(p.value) << "\n";
    }
    // A sub-table ends the scalar keys of its control, so the font comes last.
    if (font) write_font(out, *font, control.name);
  }
  return out.str();
}

}  // namespace plx
