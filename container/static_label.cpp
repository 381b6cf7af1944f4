/*
 * Colours the design leaves unset are resolved at each read; the font is settled once, in an
 * object made at construction.
 */
#include "container/static_label.h"

namespace plx {

StaticLabel::StaticLabel(const LabelDesign& design, const FontDescription& default_font)
    : design_(design), font_(std::make_shared<plx::Font>(design.font.value_or(default_font))) {}

std::int32_t StaticLabel::BackColor() const {
  return design_.back_color.value_or(kDefaultBackColor);
}

std::int32_t StaticLabel::ForeColor() const {
  return design_.fore_color.value_or(kDefaultForeColor);
}

}  // namespace plx
