// The control's toolbox picture: what a host's designer shows in its palette of components.
#pragma once

#include <string>

namespace plx {

inline constexpr int kToolboxWidth = 16;
inline constexpr int kToolboxHeight = 15;

// A 16 x 15, 24-bit BMP file: a small black-and-grey telephone on a raised grey button.
std::string toolbox_bitmap();

}  // namespace plx
