// The baked fonts kept in a file: a later bake with the same inputs takes
// them from it and draws exactly what a fresh bake draws; other inputs or a
// damaged file mean baking again, and the file is then replaced.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/sha256.h"
#include "gui/theme/theme.h"
#include "gui/screenshot_support.h"
#include "support/temp_dir.h"

namespace launcher::gui {
namespace {

namespace fs = std::filesystem;

// Everything a frame takes from the atlas: the pixels, and the vertices and
// indices of text drawn in every family (Polish letters, and arrows from the
// fallback font) measured and laid out with its glyphs.
struct Drawn {
  std::string pixels;
  std::string geometry;
  bool operator==(const Drawn&) const = default;
};

Drawn bake_and_draw(float scale, const fs::path& cache) {
  ImFontAtlas& atlas = bake_fonts({scale, Rasteriser::stb_truetype}, cache);
  Drawn drawn;
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  drawn.pixels.assign(reinterpret_cast<const char*>(pixels), static_cast<std::size_t>(width) * height);
  drawn.pixels += std::to_string(width) + "x" + std::to_string(height);

  ImGui::CreateContext(&atlas);
  install_theme();
  use_fonts();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1100, 680);
  io.DeltaTime = 1.0f / 60;
  ImGui::NewFrame();
  ImGui::Begin("sample");
  for (Family family : {Family::proportional, Family::bold, Family::serif, Family::proportional_italic,
                        Family::bold_italic, Family::monospace}) {
    for (float size : baked_sizes(family)) {
      const FontRef f = font(family, size);
      ImGui::PushFont(f.font);
      ImGui::SetWindowFontScale(f.size / f.font->FontSize);
      ImGui::TextUnformatted("Zażółć gęślą jaźń \xE2\x86\x92 1.0.4 \xE2\x80\x94 DUNMARROW");
      ImGui::PopFont();
    }
  }
  ImGui::End();
  ImGui::Render();
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount; ++i) {
    const ImDrawList& list = *data->CmdLists[i];
    drawn.geometry.append(reinterpret_cast<const char*>(list.VtxBuffer.Data),
                          static_cast<std::size_t>(list.VtxBuffer.size_in_bytes()));
    drawn.geometry.append(reinterpret_cast<const char*>(list.IdxBuffer.Data),
                          static_cast<std::size_t>(list.IdxBuffer.size_in_bytes()));
  }
  ImGui::DestroyContext();
  release_fonts();
  return drawn;
}

// Files are compared by digest, so a failure prints 64 characters, not megabytes.
std::string digest_of(const fs::path& path) { return sha256_hex(launcher::test::read_file(path)); }

class FontAtlasCache : public testing::Test {
 protected:
  Drawn at_scale(float scale) const { return bake_and_draw(scale, file_); }

  launcher::test::TempDir dir_;
  const fs::path file_ = dir_ / "cache" / "font-atlas.bin";
};

TEST_F(FontAtlasCache, ASecondBakeTakesTheFileAndDrawsTheSame) {
  const Drawn baked = at_scale(1.0f);
  EXPECT_EQ(atlas_origin(), AtlasOrigin::baked);
  ASSERT_TRUE(fs::is_regular_file(file_));
  const std::string kept = digest_of(file_);

  const Drawn cached = at_scale(1.0f);
  EXPECT_EQ(atlas_origin(), AtlasOrigin::cache);
  EXPECT_TRUE(cached == baked) << "the atlas from the file draws otherwise than the one baked";
  EXPECT_EQ(digest_of(file_), kept) << "a hit leaves the file as it was";

  // Without a cache the bake is the same as well: the file changes nothing.
  EXPECT_TRUE(bake_and_draw(1.0f, {}) == baked);
  EXPECT_EQ(atlas_origin(), AtlasOrigin::baked);
}

TEST_F(FontAtlasCache, AnotherScaleIsAMissThatReplacesTheFile) {
  const Drawn at_1x = at_scale(1.0f);
  const Drawn at_15x = at_scale(1.5f);
  EXPECT_EQ(atlas_origin(), AtlasOrigin::baked);
  EXPECT_FALSE(at_15x == at_1x);
  EXPECT_TRUE(at_scale(1.5f) == at_15x);
  EXPECT_EQ(atlas_origin(), AtlasOrigin::cache);
  // The file holds one bake: the first scale is baked again.
  EXPECT_TRUE(at_scale(1.0f) == at_1x);
  EXPECT_EQ(atlas_origin(), AtlasOrigin::baked);
}

// The file with its closing digest made anew over `body`, as a writer that
// got a field wrong would leave it: only the field checks can catch it.
std::string with_digest(std::string file, std::size_t at, std::int32_t value) {
  std::memcpy(file.data() + at, &value, sizeof value);
  const std::size_t body = file.size() - 64;
  const std::string digest = sha256_hex(std::as_bytes(std::span(file.data(), body)));
  file.replace(body, 64, digest);
  return file;
}

TEST_F(FontAtlasCache, ADamagedFileIsBakedAgainAndReplaced) {
  const Drawn baked = at_scale(1.0f);
  const std::string good = launcher::test::read_file(file_);
  ASSERT_GT(good.size(), 1000u);
  constexpr std::size_t kWidthAt = 8 + 64;  // after the magic and the key
  struct Case {
    const char* name;
    std::string contents;
  };
  std::string flipped_pixel = good;
  flipped_pixel[good.size() - 64 - 100] ^= 0x40;
  std::string flipped_key = good;
  flipped_key[8] = flipped_key[8] == 'a' ? 'b' : 'a';
  const Case cases[] = {
      {"empty", ""},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"cut by one byte", good.substr(0, good.size() - 1)},
      {"one pixel changed", flipped_pixel},
      {"another key", flipped_key},
      {"a byte more", good + "x"},
      {"a huge width with a matching digest", with_digest(good, kWidthAt, 60000)},
      {"a negative width with a matching digest", with_digest(good, kWidthAt, -4)},
      {"another width with a matching digest", with_digest(good, kWidthAt, 512)},
      {"not an atlas", std::string(4096, '\x7f')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launcher::test::write_file(file_, c.contents);
    EXPECT_TRUE(at_scale(1.0f) == baked);
    EXPECT_EQ(atlas_origin(), AtlasOrigin::baked);
    EXPECT_EQ(digest_of(file_), sha256_hex(good)) << "the damaged file is replaced by the new bake";
  }

  // Larger than any atlas file may be: not even read.
  fs::resize_file(file_, 80ull << 20);
  EXPECT_TRUE(at_scale(1.0f) == baked);
  EXPECT_EQ(atlas_origin(), AtlasOrigin::baked);
  EXPECT_EQ(digest_of(file_), sha256_hex(good));

  // A folder where the file goes: baked each time, nothing to replace.
  fs::remove(file_);
  fs::create_directories(file_);
  EXPECT_TRUE(at_scale(1.0f) == baked);
  EXPECT_EQ(atlas_origin(), AtlasOrigin::baked);
  EXPECT_TRUE(fs::is_directory(file_));
}

// The window itself: its first frame drawn with the kept atlas is the picture
// a fresh bake draws, pixel for pixel, so nothing is missing from it.
TEST_F(FontAtlasCache, TheWindowsFirstFrameFromTheFileIsTheSamePicture) {
  const std::vector<std::string> args{"app",     "--preview", "update", "--install-dir", (dir_ / "root").string(),
                                      "--frames", "1",        "--font-cache", file_.string()};
  const test::Shot baked = test::screenshot(args);
  ASSERT_EQ(baked.exit_code, 0) << baked.err;
  EXPECT_EQ(baked.value("atlas_origin"), "baked");
  const test::Shot cached = test::screenshot(args);
  ASSERT_EQ(cached.exit_code, 0) << cached.err;
  EXPECT_EQ(cached.value("atlas_origin"), "cache");
  ASSERT_GT(baked.image.width, 0);
  EXPECT_EQ(cached.image.width, baked.image.width);
  EXPECT_EQ(cached.image.height, baked.image.height);
  EXPECT_TRUE(cached.image.rgba == baked.image.rgba) << "the first frames differ";
}

}  // namespace
}  // namespace launcher::gui
