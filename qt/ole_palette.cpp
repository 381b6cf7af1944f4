#include "qt/ole_palette.h"

#include <optional>

#include "container/ole_colour.h"

namespace plx::qt {

namespace {

std::optional<QPalette::ColorRole> role_of(std::uint32_t system_colour) {
  switch (system_colour) {
    case 5:  // window
      return QPalette::Base;
    case 8:  // window text
      return QPalette::WindowText;
    case 13:  // highlight
      return QPalette::Highlight;
    case 14:  // highlight text
      return QPalette::HighlightedText;
    case 15:  // button face
      return QPalette::Window;
    case 16:  // button shadow
      return QPalette::Dark;
    case 18:  // button text
      return QPalette::ButtonText;
    case 20:  // button highlight
      return QPalette::Light;
    case 21:  // 3D dark shadow
      return QPalette::Shadow;
    case 22:  // 3D light
      return QPalette::Midlight;
    case 23:  // tooltip text
      return QPalette::ToolTipText;
    case 24:  // tooltip
      return QPalette::ToolTipBase;
    default:
      return std::nullopt;
  }
}

}  // namespace

QColor ole_colour(std::int32_t colour, const QPalette& palette) {
  const auto bits = static_cast<std::uint32_t>(colour);
  if (bits & 0x80000000u) {
    if (const auto role = role_of(bits & 0x00FFFFFFu)) return palette.color(*role);
  }
  return QColor(QString::fromStdString(css_colour(colour)));
}

}  // namespace plx::qt
