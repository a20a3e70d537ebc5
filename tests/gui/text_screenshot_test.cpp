// Text drawn in a real window: the ink of ten copies of one character tells,
// by its width, which font file the glyphs came from.
#include <gtest/gtest.h>
#include <stb_truetype.h>

#include <fstream>
#include <iterator>

#include "gui/assets/assets.h"
#include "gui/screenshot_support.h"

namespace launcher::gui {
namespace {

using test::screenshot;
using test::Shot;

std::vector<unsigned char> read_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The width of the ink of `text` (code points) set at `em` pixels in a font
// file: from the first glyph's left edge to the last glyph's right edge.
float ink_width(std::span<const unsigned char> file, const std::vector<unsigned int>& text, float em) {
  stbtt_fontinfo info;
  EXPECT_NE(stbtt_InitFont(&info, file.data(), stbtt_GetFontOffsetForIndex(file.data(), 0)), 0);
  const float scale = stbtt_ScaleForMappingEmToPixels(&info, em);
  float pen = 0, left = 0, right = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int glyph = stbtt_FindGlyphIndex(&info, static_cast<int>(text[i]));
    EXPECT_NE(glyph, 0) << "the font lacks U+" << std::hex << text[i];
    int advance = 0, bearing = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphHMetrics(&info, glyph, &advance, &bearing);
    stbtt_GetGlyphBitmapBox(&info, glyph, scale, scale, &x0, &y0, &x1, &y1);
    if (i == 0) left = static_cast<float>(x0);
    right = pen + static_cast<float>(x1);
    pen += advance * scale;
  }
  return right - left;
}

std::vector<unsigned int> repeat(std::vector<unsigned int> pattern, int times) {
  std::vector<unsigned int> text;
  for (int i = 0; i < times; ++i) text.insert(text.end(), pattern.begin(), pattern.end());
  return text;
}

// Leftmost to rightmost column with ink inside `row`.
float measured_ink(const Shot& shot, const ImRect& row) {
  int left = -1, right = -1;
  for (int x = static_cast<int>(row.Min.x) - 4; x < static_cast<int>(row.Max.x) + 8; ++x) {
    for (int y = static_cast<int>(row.Min.y); y < static_cast<int>(row.Max.y); ++y) {
      Color p = shot.pixel(static_cast<float>(x), static_cast<float>(y));
      if (p.r > INK.r + 60) {
        if (left < 0) left = x;
        right = x;
        break;
      }
    }
  }
  return left < 0 ? 0.0f : static_cast<float>(right - left + 1);
}

TEST(TextScreenshot, GlyphsComeFromTheRightFonts) {
  Shot shot = screenshot({"text", "--frames", "3"});
  const std::vector<unsigned char> dejavu = read_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const std::vector<unsigned char> cjk = read_bytes("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf");
  ASSERT_FALSE(dejavu.empty());
  ASSERT_FALSE(cjk.empty());
  struct Case {
    const char* row;
    std::vector<unsigned int> text;
    float em;
    std::span<const unsigned char> expected;  // the file the glyphs must come from
    std::span<const unsigned char> other;     // the file they must not come from
  };
  const Case cases[] = {
      {"pl_zdot", repeat({0x17B}, 10), 18, assets::font_sans_500_pl(), dejavu},
      {"pl_mixed", repeat({0x142, 0x17B, 0x119}, 3), 18, assets::font_sans_500_pl(), dejavu},
      {"pl_eogonek", repeat({0x119}, 10), 18, assets::font_sans_500_pl(), dejavu},
      {"serif_zdot", repeat({0x17B}, 8), 28, assets::font_serif_800_pl(), dejavu},
      {"cyrillic", repeat({0x416}, 10), 18, dejavu, {}},
      {"cjk", repeat({0x754C}, 10), 18, cjk, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const float ink = measured_ink(shot, shot.rect(std::string("row.") + c.row));
    const float expected = ink_width(c.expected, c.text, c.em);
    EXPECT_NEAR(ink, expected, 3.0f);
    if (!c.other.empty()) {
      const float other = ink_width(c.other, c.text, c.em);
      EXPECT_LT(std::abs(ink - expected), std::abs(ink - other)) << "the fallback's ink would be " << other;
      EXPECT_GT(std::abs(expected - other), 6.0f) << "the two fonts are too alike to tell apart here";
    }
  }
}

}  // namespace
}  // namespace launcher::gui
