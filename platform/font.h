// The font object: shared by reference, never copied behind the holder's back.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/value.h"

namespace plx {

// The attributes of a font as plain data, e.g. for a design table.
struct FontDescription {
  String name;
  double size = 8.25;  // points
  std::int16_t weight = 400;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  std::int16_t charset = 0;

  friend bool operator==(const FontDescription&, const FontDescription&) = default;
};

class Font {
 public:
  Font() = default;
  explicit Font(FontDescription description) : d_(std::move(description)) {}

  const String& name() const { return d_.name; }
  void set_name(String name) { d_.name = std::move(name); }
  double size() const { return d_.size; }
  void set_size(double points) { d_.size = points; }
  // Bold and weight are one attribute seen two ways: bold is a weight above 550; setting bold
  // sets the weight to 700, clearing it sets 400.
  bool bold() const { return d_.weight > 550; }
  void set_bold(bool bold) { d_.weight = bold ? 700 : 400; }
  std::int16_t weight() const { return d_.weight; }
  void set_weight(std::int16_t weight) { d_.weight = weight; }
  bool italic() const { return d_.italic; }
  void set_italic(bool on) { d_.italic = on; }
  bool underline() const { return d_.underline; }
  void set_underline(bool on) { d_.underline = on; }
  bool strikethrough() const { return d_.strikethrough; }
  void set_strikethrough(bool on) { d_.strikethrough = on; }
  std::int16_t charset() const { return d_.charset; }
  void set_charset(std::int16_t charset) { d_.charset = charset; }

  const FontDescription& description() const { return d_; }

 private:
  FontDescription d_;
};

// A reference to a font object; may be empty ("Nothing").
using FontRef = std::shared_ptr<Font>;

}  // namespace plx
