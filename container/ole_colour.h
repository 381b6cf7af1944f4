// OLE colours as the page shows them.
#pragma once

#include <cstdint>
#include <string>

namespace plx {

// The colour behind a control's surface where nothing covers it: the button face.
inline constexpr std::int32_t kSurfaceColour = static_cast<std::int32_t>(0x8000000F);

// "#rrggbb" for an OLE colour: 0x00BBGGRR as it is (the high byte of a colour that is not a
// system colour is ignored), 0x800000NN as system colour NN in the default Windows scheme, and
// black for a system colour number that does not exist.
std::string css_colour(std::int32_t ole_colour);

}  // namespace plx
