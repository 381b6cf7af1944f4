#include "control/parlix.h"

namespace plx {

namespace {

// The largest size the control allows, in twips.
constexpr float kMaxWidth = 4215;
constexpr float kMaxHeight = 6315;

}  // namespace

static_assert(parlix::MiscStatus == 0x00020591);

// Compared in single precision, as the site reports them: only a value strictly above the
// limit is cut, also by a fraction of a twip. The height is read after the width was set, so a
// nested Resize raised from set_Width may already have cut it.
void parlix::Resize() {
  if (site_.Width() > kMaxWidth) site_.set_Width(kMaxWidth);
  if (site_.Height() > kMaxHeight) site_.set_Height(kMaxHeight);
}

}  // namespace plx
