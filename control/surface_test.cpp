#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/text.h"
#include "testing/harness.h"

namespace plx {
namespace {

using testing::CallLog;
using ::testing::ElementsAre;
using testing::FakeComponents;
using testing::FakeSite;
using testing::Harness;
using testing::ManualClock;

struct SizeCase {
  const char* name;
  float width, height;
  float want_width, want_height;
};

TEST(Surface, ResizeCutsEachDimensionAboveItsLimitOnItsOwn) {
  // The limits are whole numbers that a float holds exactly, so "at the limits" must pass uncut,
  // while nextafter gives the smallest float above each, about 4215.0005 for the width.
  const SizeCase kCases[] = {
      {"both above", 5000, 7000, 4215, 6315},
      {"at the limits", 4215, 6315, 4215, 6315},
      {"half a twip above", 4215.5f, 6315, 4215, 6315},
      {"the next float above", std::nextafter(4215.0f, 5000.0f), std::nextafter(6315.0f, 7000.0f),
       4215, 6315},
      {"only the height", 4000, 8000, 4000, 6315},
      {"only the width", 6000, 3000, 4215, 3000},
      {"small", 100, 100, 100, 100},
      {"nothing", 0, 0, 0, 0},
      {"the design size", 4800, 6120, 4215, 6120},
  };
  for (const SizeCase& k : kCases) {
    SCOPED_TRACE(k.name);
    // A new harness for each case, so no size left by the previous one can hide a missing cut.
    Harness h;
    h.site.width = k.width;
    h.site.height = k.height;
    h.control.Resize();
    EXPECT_EQ(h.site.width, k.want_width);
    EXPECT_EQ(h.site.height, k.want_height);
  }
}

// A site that raises Resize again whenever the control changes its size, as a container does
// for a change from any side, and logs each step.
class ReentrantSite : public FakeSite {
 public:
  float Width() override {
    trace.push_back("read width " + std::to_string(static_cast<int>(width)));
    return FakeSite::Width();
  }
  float Height() override {
    trace.push_back("read height " + std::to_string(static_cast<int>(height)));
    return FakeSite::Height();
  }
  void set_Width(float twips) override {
    // The cast drops any fraction, which keeps the logged text short enough to compare literally.
    trace.push_back("set width " + std::to_string(static_cast<int>(twips)));
    // The new width is stored before Resize is called again. The nested run then reads 4215, which
    // is not above the limit, and sets nothing; in the other order it would read 5000 each time
    // and recurse without end.
    FakeSite::set_Width(twips);
    control->Resize();
  }
  void set_Height(float twips) override {
    trace.push_back("set height " + std::to_string(static_cast<int>(twips)));
    FakeSite::set_Height(twips);
    control->Resize();
  }

  // Set after construction, because the control itself needs the site first. Both setters call
  // through it unchecked, so it must be set before the control changes a size.
  parlix* control = nullptr;
  std::vector<std::string> trace;
};

TEST(Surface, ANestedResizeFromInsideASetEndsWithTheSameSize) {
  ManualClock clock;
  CallLog log(&clock);
  FakeComponents parts(clock, log);
  ReentrantSite site;
  parlix control(site, parts);
  site.control = &control;
  control.InitProperties();
  // Written straight to the fields, past the setters, so the trace starts with the Resize under
  // test.
  site.width = 5000;
  site.height = 7000;
  control.Resize();
  EXPECT_EQ(site.width, 4215);
  EXPECT_EQ(site.height, 6315);
  // The nested run leaves the width alone and cuts the height; the outer one finds it cut.
  EXPECT_THAT(site.trace, ElementsAre("read width 5000", "set width 4215",    // outer
                                      "read width 4215", "read height 7000",  // nested
                                      "set height 6315",                      //
                                      "read width 4215", "read height 6315",  // nested twice
                                      "read height 6315"));                   // outer
}

class FailingSite : public FakeSite {
 public:
  // Throws before anything is stored, so the width stays as it was.
  void set_Width(float) override { throw Error(5, u"Invalid procedure call or argument"); }
};

TEST(Surface, AFailingSetEndsResizeAndReachesTheContainer) {
  ManualClock clock;
  CallLog log(&clock);
  FakeComponents parts(clock, log);
  FailingSite site;
  parlix control(site, parts);
  site.width = 5000;
  site.height = 7000;
  try {
    control.Resize();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 5);
  }
  // Resize deals with the width first, and the error leaves it before the height is even read.
  EXPECT_EQ(site.height, 7000) << "the height is not reached";
}

TEST(Surface, AtTheLargestWidthTheEdgeCutsEveryLabelBox) {
  Harness h;
  h.control.Resize();
  // Read back from the site after the cut. With an edge of 4215, a label that reaches 360 beyond
  // it ends at 4575.
  const float edge = h.site.width;
  const std::pair<const char16_t*, float> kBeyond[] = {
      {u"Label1", 360}, {u"Label2", 480}, {u"Label3", 360}, {u"Label4", 240}};
  for (const auto& [name, beyond] : kBeyond) {
    const auto& label = h.parts.label(name);
    EXPECT_EQ(label.Left() + label.Width() - edge, beyond) << to_utf8(name);
  }
}

TEST(Surface, TheControlIsInvisibleAtRunTime) {
  EXPECT_EQ(parlix::MiscStatus, 0x00020591u);
  EXPECT_NE(parlix::MiscStatus & olemisc::INVISIBLEATRUNTIME, 0u);
}

}  // namespace
}  // namespace plx
