#include "gui/theme/palette.h"

#include <gtest/gtest.h>

namespace launcher::gui {

void PrintTo(const Color& c, std::ostream* os);

namespace {

TEST(Palette, ColourArithmetic) {
  // Hover fades: the ends are the colours themselves, the middle rounds.
  EXPECT_EQ(lerp(GOLD, CREAM, 0), GOLD);
  EXPECT_EQ(lerp(GOLD, CREAM, 1), CREAM);
  EXPECT_EQ(lerp(GOLD, CREAM, 0.5f), (Color{228, 197, 137, 255}));
  EXPECT_EQ(lerp(GOLD, CREAM, 7), CREAM);
  EXPECT_EQ(lerp(with_alpha(GOLD, 10), CREAM, 0), GOLD) << "lerp gives an opaque colour";
  // Given unmultiplied, channels rounded and clamped.
  EXPECT_EQ(rgba(51 * 0.5f, 45 * 0.5f, 38 * 0.5f, 90 + 165 * 0.5f), (Color{26, 23, 19, 173}));
  EXPECT_EQ(rgba(-3, 300, 12.49f, 255.6f), (Color{0, 255, 12, 255}));
  // Fading multiplies the opacity only: the glow's outer layer at rest and fully hovered.
  EXPECT_EQ(scaled(GOLD, 0.0125f), (Color{217, 165, 68, 3}));
  EXPECT_EQ(scaled(GOLD, 0.025f), (Color{217, 165, 68, 6}));
  EXPECT_EQ(scaled(with_alpha(BRONZE, 153), 0.5f), (Color{184, 134, 44, 77}));
  EXPECT_EQ(scaled(CREAM, 2), CREAM);
  // ImGui's packed form is ABGR.
  EXPECT_EQ(GOLD.u32(), 0xFF44A5D9u);
}

}  // namespace
}  // namespace launcher::gui
