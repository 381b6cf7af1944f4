/*
 * Checks that bold is computed from the weight, with 550 the last weight that is not bold, and
 * that FontRef and Variant share one font object.
 */
#include "platform/font.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "platform/variant.h"

namespace plx {
namespace {

// Each weight goes in through the setter and through the constructor, as both must lead to the
// same reading.
TEST(FontTest, BoldIsAWeightAbove550) {
  const struct {
    std::int16_t weight;
    bool bold;
  } cases[] = {{100, false}, {400, false}, {550, false}, {551, true}, {700, true}, {900, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.weight);
    Font font;
    font.set_weight(c.weight);
    EXPECT_EQ(font.bold(), c.bold);
    FontDescription description;
    description.weight = c.weight;
    EXPECT_EQ(Font(description).bold(), c.bold);
  }
}

TEST(FontTest, SettingBoldSetsTheWeight) {
  Font font;
  EXPECT_FALSE(font.bold());
  // Already bold at 900, yet set_bold(true) must still bring the weight down to 700; likewise 300
  // below rises to 400 though it was not bold.
  font.set_weight(900);
  font.set_bold(true);
  EXPECT_EQ(font.weight(), 700);
  font.set_weight(300);
  font.set_bold(false);
  EXPECT_EQ(font.weight(), 400);
  font.set_weight(800);
  font.set_bold(false);
  EXPECT_EQ(font.weight(), 400);
  EXPECT_FALSE(font.bold());
}

TEST(FontTest, ReferencesShareOneObject) {
  const FontRef font = std::make_shared<Font>();
  const FontRef alias = font;
  alias->set_name(u"Arial");
  alias->set_bold(true);
  EXPECT_EQ(font->name(), u"Arial");
  EXPECT_TRUE(font->bold());

  // A Variant holds the reference, not a copy: changes through it reach the holder's font.
  const Variant held(font);
  // `held` is const, but that covers the reference only, not the font behind it.
  held.to_font()->set_italic(true);
  EXPECT_TRUE(font->italic());
  EXPECT_EQ(held.to_font(), font);

  // Fonts compare by identity: an equal-looking font is another object.
  EXPECT_EQ(held, Variant(alias));
  EXPECT_NE(held, Variant(std::make_shared<Font>(font->description())));
}

}  // namespace
}  // namespace plx
