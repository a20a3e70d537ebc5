// The font atlas built without a window: which file each glyph comes from,
// checked against advances computed here from the font files themselves.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_truetype.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "gui/assets/assets.h"
#include "gui/theme/theme.h"

namespace launcher::gui {
namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kCjk = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

std::vector<unsigned char> read_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The advance of `c` in a font file at an em size of `em` pixels, as the
// file's own metrics give it; none when the file lacks the character.
std::optional<float> advance_in(std::span<const unsigned char> file, unsigned int c, float em) {
  stbtt_fontinfo info;
  if (stbtt_InitFont(&info, file.data(), stbtt_GetFontOffsetForIndex(file.data(), 0)) == 0) return std::nullopt;
  int glyph = stbtt_FindGlyphIndex(&info, static_cast<int>(c));
  if (glyph == 0) return std::nullopt;
  int advance = 0, bearing = 0;
  stbtt_GetGlyphHMetrics(&info, glyph, &advance, &bearing);
  return advance * stbtt_ScaleForMappingEmToPixels(&info, em);
}

class Fonts : public testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext(&bake_fonts({1.0f, Rasteriser::stb_truetype}));
    install_theme();
  }
  void TearDown() override {
    ImGui::DestroyContext();
    release_fonts();
  }
};

TEST_F(Fonts, PolishLettersComeFromTheSupplementOfEachFamily) {
  const std::vector<unsigned char> dejavu = read_bytes(kDejaVu);
  ASSERT_FALSE(dejavu.empty()) << "fonts-dejavu-core is installed by scripts/setup.sh";
  struct Case {
    Family family;
    float size;
    std::span<const unsigned char> supplement;
  };
  const Case cases[] = {
      {Family::proportional, 16, assets::font_sans_500_pl()},
      {Family::bold, 15, assets::font_sans_700_pl()},
      {Family::serif, 28, assets::font_serif_800_pl()},
      {Family::proportional_italic, 16, assets::font_sans_500_italic_pl()},
      {Family::bold_italic, 16, assets::font_sans_700_italic_pl()},
  };
  for (const Case& c : cases) {
    const ImFont* f = font(c.family, c.size).font;
    float apart = 0;  // how far the two fonts' advances lie apart, over the three letters
    for (unsigned int letter : {0x142u /* ł */, 0x17Bu /* Ż */, 0x119u /* ę */}) {
      SCOPED_TRACE(testing::Message() << "family " << static_cast<int>(c.family) << " U+" << std::hex << letter);
      const ImFontGlyph* glyph = f->FindGlyph(static_cast<ImWchar>(letter));
      ASSERT_NE(glyph, nullptr);
      ASSERT_EQ(glyph->Codepoint, letter);
      std::optional<float> own = advance_in(c.supplement, letter, c.size);
      std::optional<float> fallback = advance_in(dejavu, letter, c.size);
      ASSERT_TRUE(own && fallback);
      EXPECT_NEAR(glyph->AdvanceX, *own, 0.01f);
      apart += std::abs(*own - *fallback);
    }
    EXPECT_GT(apart, 0.5f) << "the test cannot tell family " << static_cast<int>(c.family) << " from the fallback";
  }
}

TEST_F(Fonts, OtherCharactersComeFromTheFallbackOnceSomeTextNeedsThem) {
  const std::vector<unsigned char> dejavu = read_bytes(kDejaVu);
  ImFont* body = font(TextStyle::body).font;
  // Text the subsets cover asks for nothing.
  require_glyphs("Zażółć gęślą jaźń — “Play” · 58.0 MB of 112.0 MB");
  EXPECT_FALSE(fonts_need_rebuild());
  // Before anyone needs it, Ж shows ImGui's fallback character, not a box.
  EXPECT_EQ(body->FindGlyph(0x416)->Codepoint, static_cast<unsigned int>('?'));
  require_glyphs("Жук");
  ASSERT_TRUE(fonts_need_rebuild());
  rebuild_fonts();
  EXPECT_FALSE(fonts_need_rebuild());
  body = font(TextStyle::body).font;
  for (unsigned int c : {0x416u, 0x443u, 0x43Au}) {
    const ImFontGlyph* glyph = body->FindGlyph(static_cast<ImWchar>(c));
    ASSERT_EQ(glyph->Codepoint, c);
    EXPECT_NEAR(glyph->AdvanceX, *advance_in(dejavu, c, 16), 0.01f);
  }
  // Every baked font got it, the headings too.
  EXPECT_EQ(font(Family::serif, 26).font->FindGlyph(0x416)->Codepoint, 0x416u);
  EXPECT_EQ(font(TextStyle::monospace).font->FindGlyph(0x416)->Codepoint, 0x416u);
  // A character no installed font has stays '?' and costs no rebuild.
  require_glyphs("\xEE\x80\x80");  // U+E000, private use
  EXPECT_FALSE(fonts_need_rebuild());
  EXPECT_EQ(body->FindGlyph(0xE000)->Codepoint, static_cast<unsigned int>('?'));
}

TEST_F(Fonts, CjkComesFromTheSystemsCjkFont) {
  const std::vector<unsigned char> cjk = read_bytes(kCjk);
  ASSERT_FALSE(cjk.empty()) << "fonts-droid-fallback is installed by scripts/setup.sh";
  require_glyphs("界");
  ASSERT_TRUE(fonts_need_rebuild());
  rebuild_fonts();
  const ImFontGlyph* glyph = font(TextStyle::body).font->FindGlyph(0x754C);
  ASSERT_EQ(glyph->Codepoint, 0x754Cu);
  EXPECT_NEAR(glyph->AdvanceX, *advance_in(cjk, 0x754C, 16), 0.01f);
}

TEST_F(Fonts, DisplaySizesHoldOnlyPrintableAscii) {
  // The hero title's sizes show fixed English text; the rest would double the atlas.
  for (float size : {46.0f, 58.0f}) {
    const ImFont* display = font(Family::serif, size).font;
    EXPECT_EQ(display->FindGlyph('T')->Codepoint, static_cast<unsigned int>('T'));
    EXPECT_EQ(display->FindGlyph(0x17B)->Codepoint, static_cast<unsigned int>('?')) << size;
    EXPECT_EQ(display->FindGlyph(0xE9)->Codepoint, static_cast<unsigned int>('?')) << size;
  }
}

TEST_F(Fonts, SizesAreEmSizesAndTextStylesMapToFamilies) {
  // The sans faces' line is 1.2 em, the serif's 1.361 em.
  EXPECT_NEAR(font(Family::proportional, 16).size, 19.2f, 0.01f);
  EXPECT_NEAR(font(Family::serif, 58).size, 58 * 1.361f, 0.01f);
  // A size that is not baked scales the nearest baked one.
  FontRef unbaked = font(Family::proportional, 20);
  EXPECT_EQ(unbaked.font, font(Family::proportional, 18).font);
  EXPECT_NEAR(unbaked.size, 24.0f, 0.01f);
  EXPECT_EQ(font(TextStyle::heading).font, font(Family::serif, 26).font);
  EXPECT_EQ(font(TextStyle::body).font, font(Family::proportional, 16).font);
  EXPECT_EQ(font(TextStyle::button).font, font(Family::bold, 15).font);
  EXPECT_EQ(font(TextStyle::small).font, font(Family::proportional, 13).font);
  EXPECT_EQ(ImGui::GetIO().FontDefault, font(TextStyle::body).font);
  for (Family family : {Family::proportional, Family::bold, Family::serif, Family::proportional_italic,
                        Family::bold_italic, Family::monospace}) {
    for (float size : baked_sizes(family)) {
      EXPECT_TRUE(font(family, size).font->IsLoaded()) << static_cast<int>(family) << " " << size;
    }
  }
}

TEST_F(Fonts, ContentScaleBakesLargerGlyphsAtTheSameLogicalSize) {
  const float advance_1x = font(TextStyle::body).font->FindGlyph('W')->AdvanceX;
  bake_fonts({2.0f, Rasteriser::stb_truetype});
  use_fonts();
  FontRef body = font(TextStyle::body);
  EXPECT_NEAR(body.font->FontSize, 38.4f, 0.01f);
  EXPECT_NEAR(body.size, 19.2f, 0.01f);
  EXPECT_NEAR(body.font->FindGlyph('W')->AdvanceX, 2 * advance_1x, 0.01f);
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 0.5f);
}

}  // namespace
}  // namespace launcher::gui
