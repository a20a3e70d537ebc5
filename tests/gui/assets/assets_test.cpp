#include "gui/assets/assets.h"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_truetype.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace launcher::gui::assets {
namespace {

// Whether the embedded bytes are the file committed under `relative`, byte for byte.
::testing::AssertionResult is_committed_file(std::span<const unsigned char> embedded, const std::string& relative) {
  std::ifstream in(std::filesystem::path(GUI_ASSETS_DIR) / relative, std::ios::binary);
  if (!in) return ::testing::AssertionFailure() << "cannot read " << relative;
  const std::vector<unsigned char> committed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (committed.empty()) return ::testing::AssertionFailure() << relative << " is empty";
  if (!std::equal(embedded.begin(), embedded.end(), committed.begin(), committed.end())) {
    return ::testing::AssertionFailure() << "embedded " << embedded.size() << " bytes differ from " << relative << " ("
                                         << committed.size() << " bytes)";
  }
  return ::testing::AssertionSuccess();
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
  for (const Font& font : FONTS) EXPECT_TRUE(is_committed_file(font.bytes(), font.file));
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

struct Picture {
  std::span<const unsigned char> (*bytes)();
  std::string file;
  int width;
  int height;
  int channels;  // as stored: 4 for RGBA, 3 for a colour JPEG
};

const Picture PICTURES[] = {
    {icon_png, "icon.png", 256, 256, 4},
    {logo_png, "logo.png", 64, 64, 4},
    {backdrop_jpeg, "backdrop.jpg", 1600, 800, 3},
};

using Pixels = std::unique_ptr<unsigned char, decltype(&stbi_image_free)>;

Pixels decode(std::span<const unsigned char> bytes, int& width, int& height) {
  int channels = 0;
  return Pixels(stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4),
                &stbi_image_free);
}

TEST(EmbeddedImages, AreTheCommittedFilesAndDecode) {
  for (const Picture& picture : PICTURES) {
    SCOPED_TRACE(picture.file);
    const std::span<const unsigned char> embedded = picture.bytes();
    EXPECT_TRUE(is_committed_file(embedded, picture.file));

    int width = 0, height = 0, channels = 0;
    ASSERT_EQ(stbi_info_from_memory(embedded.data(), static_cast<int>(embedded.size()), &width, &height, &channels), 1)
        << stbi_failure_reason();
    EXPECT_EQ(width, picture.width);
    EXPECT_EQ(height, picture.height);
    EXPECT_EQ(channels, picture.channels);
    const Pixels pixels = decode(embedded, width, height);
    EXPECT_NE(pixels, nullptr) << stbi_failure_reason();
  }
}

// The PNGs are 8-bit RGBA (IHDR bit depth 8, colour type 6); the JPEG is baseline
// (a start-of-frame 0 marker, no progressive scans), which every decoder reads.
TEST(EmbeddedImages, Formats) {
  for (const auto bytes : {icon_png(), logo_png()}) {
    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), bytes.begin()));
    EXPECT_TRUE(std::equal(bytes.begin() + 12, bytes.begin() + 16, "IHDR"));
    EXPECT_EQ(bytes[24], 8);
    EXPECT_EQ(bytes[25], 6);
  }
  const std::span<const unsigned char> jpeg = backdrop_jpeg();
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xff);
  EXPECT_EQ(jpeg[1], 0xd8);
  bool baseline = false, progressive = false;
  // Walk the marker segments up to the first scan.
  for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xff;) {
    const unsigned char marker = jpeg[at + 1];
    if (marker == 0xc0) baseline = true;
    if (marker == 0xc2) progressive = true;
    if (marker == 0xda) break;
    at += 2 + (static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
  }
  EXPECT_TRUE(baseline);
  EXPECT_FALSE(progressive);
}

// Icon and logo are one mark: every logo pixel is the icon pixel at four times its
// position, and the mark stands on a transparent ground.
TEST(EmbeddedImages, LogoIsTheIconMark) {
  int iw = 0, ih = 0, lw = 0, lh = 0;
  const Pixels icon = decode(icon_png(), iw, ih);
  const Pixels logo = decode(logo_png(), lw, lh);
  ASSERT_NE(icon, nullptr);
  ASSERT_NE(logo, nullptr);
  ASSERT_EQ(iw, 4 * lw);
  int transparent = 0, opaque = 0, mismatched = 0;
  for (int y = 0; y < lh; ++y) {
    for (int x = 0; x < lw; ++x) {
      const unsigned char* l = logo.get() + (y * lw + x) * 4;
      const unsigned char* i = icon.get() + (4 * y * iw + 4 * x) * 4;
      if (!std::equal(l, l + 4, i)) ++mismatched;
      if (l[3] == 0) ++transparent;
      if (l[3] == 255) ++opaque;
    }
  }
  EXPECT_EQ(mismatched, 0);
  EXPECT_EQ(transparent + opaque, lw * lh);  // crisp pixel art: no partial coverage
  EXPECT_GT(transparent, lw * lh / 4);
  EXPECT_GT(opaque, lw * lh / 4);
}

}  // namespace
}  // namespace launcher::gui::assets
