#include "gui/assets/assets.h"

#include <gtest/gtest.h>
#include <stb_truetype.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace launcher::gui::assets {
namespace {

std::vector<unsigned char> read_committed(const std::string& relative) {
  std::ifstream in(std::filesystem::path(GUI_ASSETS_DIR) / relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The font's full name (name ID 4) from its Windows Unicode name record, which
// every TrueType file made for Windows carries; ASCII names only.
std::string full_name(const stbtt_fontinfo& font) {
  int length = 0;
  const char* utf16 = stbtt_GetFontNameString(&font, &length, STBTT_PLATFORM_ID_MICROSOFT, STBTT_MS_EID_UNICODE_BMP,
                                              STBTT_MS_LANG_ENGLISH, 4);
  std::string name;
  for (int i = 0; utf16 != nullptr && i + 1 < length; i += 2) name += utf16[i + 1];
  return name;
}

const std::u32string POLISH = U"ĄąĆćĘęŁłŃńŚśŹźŻż";

std::u32string main_coverage() {
  std::u32string text;
  for (char32_t c = 0x20; c <= 0x7e; ++c) text += c;
  for (char32_t c = 0xa0; c <= 0xff; ++c) text += c;
  return text + U"‐–—‘’‚“”„•…′″€™↑↓−";
}

struct Font {
  std::span<const unsigned char> (*bytes)();
  std::string file;
  std::string full_name;
};

const Font FONTS[] = {
    {font_sans_500, "fonts/sans-500.ttf", "Alegreya Sans Medium"},
    {font_sans_500_pl, "fonts/sans-500-pl.ttf", "Alegreya Sans Medium"},
    {font_sans_700, "fonts/sans-700.ttf", "Alegreya Sans Bold"},
    {font_sans_700_pl, "fonts/sans-700-pl.ttf", "Alegreya Sans Bold"},
    {font_serif_800, "fonts/serif-800.ttf", "Alegreya ExtraBold"},
    {font_serif_800_pl, "fonts/serif-800-pl.ttf", "Alegreya ExtraBold"},
    {font_sans_500_italic, "fonts/sans-500-italic.ttf", "Alegreya Sans Medium Italic"},
    {font_sans_500_italic_pl, "fonts/sans-500-italic-pl.ttf", "Alegreya Sans Medium Italic"},
    {font_sans_700_italic, "fonts/sans-700-italic.ttf", "Alegreya Sans Bold Italic"},
    {font_sans_700_italic_pl, "fonts/sans-700-italic-pl.ttf", "Alegreya Sans Bold Italic"},
};

TEST(EmbeddedFonts, AreTheCommittedFiles) {
  for (const Font& font : FONTS) {
    SCOPED_TRACE(font.file);
    const std::span<const unsigned char> embedded = font.bytes();
    const std::vector<unsigned char> committed = read_committed(font.file);
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), committed.begin(), committed.end()));
  }
}

// Each file parses as the right typeface; a main file draws every character
// the screens may use and a supplement draws the Polish letters and nothing
// the main file already has, so merging them never hides a main glyph.
TEST(EmbeddedFonts, ParseAndCoverTheirCharacters) {
  for (const Font& font : FONTS) {
    SCOPED_TRACE(font.file);
    const std::span<const unsigned char> bytes = font.bytes();
    ASSERT_EQ(stbtt_GetFontOffsetForIndex(bytes.data(), 0), 0);
    stbtt_fontinfo info;
    ASSERT_EQ(stbtt_InitFont(&info, bytes.data(), 0), 1);
    EXPECT_EQ(full_name(info), font.full_name);

    const bool supplement = font.file.ends_with("-pl.ttf");
    const std::u32string present = supplement ? POLISH : main_coverage();
    const std::u32string absent = supplement ? main_coverage() : POLISH;
    for (const char32_t c : present) {
      const int glyph = stbtt_FindGlyphIndex(&info, static_cast<int>(c));
      EXPECT_NE(glyph, 0) << "U+" << std::hex << static_cast<unsigned>(c);
      const bool blank = c == U' ' || c == U'\u00a0' || c == U'\u00ad';
      if (glyph != 0 && !blank) {
        EXPECT_FALSE(stbtt_IsGlyphEmpty(&info, glyph)) << "U+" << std::hex << static_cast<unsigned>(c);
      }
    }
    for (const char32_t c : absent) {
      EXPECT_EQ(stbtt_FindGlyphIndex(&info, static_cast<int>(c)), 0) << "U+" << std::hex << static_cast<unsigned>(c);
    }
  }
}

}  // namespace
}  // namespace launcher::gui::assets
