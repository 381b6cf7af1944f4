/*
 * Checks the strings that css_colour and render_page return, without a browser. The page tests
 * build a StaticLabel from a design and an ambient font, put it into a PageControl and look for
 * exact fragments of the page.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "container/design_page.h"
#include "container/ole_colour.h"
#include "container/static_label.h"

namespace plx {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(DesignPage, OleColoursBecomeCssColours) {
  // In a plain colour the lowest byte is red, so 0x01123456 reads 56, 34, 12. With the top bit
  // set, the value selects a system colour instead.
  const std::pair<std::uint32_t, const char*> kCases[] = {
      {0x8000000D, "#0078d7"},  // highlight
      {0x8000000F, "#f0f0f0"},  // button face
      {0x80000012, "#000000"},  // button text
      {0x800000FF, "#000000"},  // no such system colour
      {0x0000FFFF, "#ffff00"},  // red and green: yellow
      {0x00FF0000, "#0000ff"},  // blue
      {0x01123456, "#563412"},  // the high byte is ignored
  };
  for (const auto& [ole, css] : kCases) {
    EXPECT_EQ(css_colour(static_cast<std::int32_t>(ole)), css) << std::hex << ole;
  }
}

TEST(DesignPage, EveryTextIsEscapedNoneCanInjectMarkup) {
  LabelDesign design{
      {u"Label1", 360, 15}, 4215, 615, 0, u"</div><script>alert(\"x\")</script>&amp;'", {}, {}, {}};
  // The name tries to end the CSS string, the rule and the style element; its last character takes
  // two UTF-16 units and must come out as the single escape \1f600.
  design.font = FontDescription{u"x';}</style><script>\U0001F600", 24, 700};
  StaticLabel label(design, FontDescription{u"MS Sans Serif"});
  const PageControl control{u"\"><img src=x onerror=alert(1)>", 4215, 6315, {&label}};
  const std::string page = render_page({&control, 1});
  EXPECT_THAT(page, Not(HasSubstr("<script")));
  EXPECT_THAT(page, Not(HasSubstr("<img")));
  // The page's own closing style tag is followed by a line break, so it does not match.
  EXPECT_THAT(page, Not(HasSubstr("</style><")));
  EXPECT_THAT(page, HasSubstr(">&lt;/div&gt;&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"
                              "&amp;amp;&#39;</div>"));
  EXPECT_THAT(page, HasSubstr("font-family:&#39;x\\27 \\3b \\7d \\3c \\2f style\\3e \\3c "
                              "script\\3e \\1f600 &#39;"));
  EXPECT_THAT(page, HasSubstr("data-name=\"&quot;&gt;&lt;img src=x onerror=alert(1)&gt;\""));
  EXPECT_THAT(page, HasSubstr("style=\"width:281px;height:421px\""));
  // Twips divided by 15: 360 gives 24, 15 gives 1, 4215 gives 281 and 615 gives 41.
  EXPECT_THAT(page, HasSubstr("left:24px;top:1px;width:281px;height:41px;"));
}

TEST(DesignPage, LabelsWithoutColoursOrFontTakeTheHostLabelsDefaults) {
  const LabelDesign design{{u"Label2", 240, 600}, 4455, 1695, 1, u"help", {}, {}, {}};
  StaticLabel label(design, FontDescription{u"Ambient", 9});
  EXPECT_EQ(label.BackColor(), static_cast<std::int32_t>(0x8000000F));
  EXPECT_EQ(label.ForeColor(), static_cast<std::int32_t>(0x80000012));
  EXPECT_EQ(label.Font()->name(), u"Ambient");
  const PageControl control{u"chat", 4215, 6120, {&label}};
  // One fragment spans both colours and the font, so it also pins their order in the style.
  EXPECT_THAT(render_page({&control, 1}),
              HasSubstr("background-color:#f0f0f0;color:#000000;font-family:&#39;Ambient&#39;"));
}

}  // namespace
}  // namespace plx
