// The control's values as Qt holds them, and back. Text is 16-bit units on both sides and
// crosses unit for unit, unpaired surrogates too.
#pragma once

#include <cstdint>

#include <QFont>
#include <QString>

#include "platform/font.h"
#include "platform/value.h"

namespace plx::qt {

inline QString to_qstring(const String& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline String to_string(const QString& text) {
  return String(reinterpret_cast<const char16_t*>(text.utf16()),
                static_cast<std::size_t>(text.size()));
}

QFont to_qfont(const FontDescription& font);
// A QFont has no character set: the result carries `charset`.
FontDescription to_font_description(const QFont& font, std::int16_t charset = 0);

}  // namespace plx::qt
