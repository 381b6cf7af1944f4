// A form as one self-contained HTML page, with no script and nothing loaded from elsewhere.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/label.h"
#include "platform/value.h"

namespace plx {

// Twips per CSS pixel: 1440 twips an inch, 96 pixels an inch.
inline constexpr double kTwipsPerPixel = 15;

// One control as the page shows it: its name above its surface, and its labels, in tab order,
// at their positions in its surface, which clips them at its edge.
struct PageControl {
  String name;
  float width = 0;  // twips
  float height = 0;
  std::vector<const Label*> labels;
};

// Every text (names, captions, font names) is escaped; each caption wraps inside its label box
// in the label's font and colours, and what does not fit the box is cut. Each surface is a
// <div class="surface" data-name="NAME">, each label a <div class="label" data-label="N">
// inside it, N counting from 1 in tab order.
std::string render_page(std::span<const PageControl> controls);

}  // namespace plx
