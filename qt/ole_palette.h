// OLE colours as a Qt surface shows them.
#pragma once

#include <cstdint>

#include <QColor>
#include <QPalette>

namespace plx::qt {

// A system colour (0x800000NN) as the colour of `palette` in the role that Qt's own Windows
// theme fills from that system colour (13, the highlight, as QPalette::Highlight; 15, the
// button face that forms and labels stand on, as QPalette::Window), one without such a role as
// the default Windows scheme has it; any other value as 0x00BBGGRR.
QColor ole_colour(std::int32_t colour, const QPalette& palette);

}  // namespace plx::qt
