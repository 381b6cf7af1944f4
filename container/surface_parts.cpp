/*
 * Hands each new label to the caller, keeping only a bare pointer for take_created() to pass on.
 */
#include "container/surface_parts.h"

#include "container/static_label.h"

namespace plx {

std::unique_ptr<Label> SurfaceParts::CreateLabel(const LabelDesign& design) {
  auto label = std::make_unique<StaticLabel>(design, label_font_->description());
  created_.push_back(label.get());
  return label;
}

}  // namespace plx
