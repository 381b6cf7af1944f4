#include "qt/qt_values.h"

#include <algorithm>

#include <QFontInfo>

namespace plx::qt {

QFont to_qfont(const FontDescription& font) {
  QFont qfont(to_qstring(font.name));
  if (font.size > 0) qfont.setPointSizeF(font.size);
  // Both count weights from 1 to 1000, 400 regular and 700 bold.
  qfont.setWeight(static_cast<QFont::Weight>(std::clamp<int>(font.weight, 1, 1000)));
  qfont.setItalic(font.italic);
  qfont.setUnderline(font.underline);
  qfont.setStrikeOut(font.strikethrough);
  return qfont;
}

FontDescription to_font_description(const QFont& font, std::int16_t charset) {
  // A font sized in pixels has no point size of its own until it is matched.
  const double size = font.pointSizeF() > 0 ? font.pointSizeF() : QFontInfo(font).pointSizeF();
  return FontDescription{to_string(font.family()),
                         size,
                         static_cast<std::int16_t>(font.weight()),
                         font.italic(),
                         font.underline(),
                         font.strikeOut(),
                         charset};
}

}  // namespace plx::qt
