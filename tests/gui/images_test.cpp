/*
 * Decodes the pictures built into the program and checks size, RGBA buffer length and one alpha
 * sample, then feeds the same decoder broken bytes and expects an error instead of an image.
 */
#include "gui/images.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/assets/assets.h"

namespace launcher::gui {
namespace {

TEST(Images, EmbeddedPicturesDecodeToTheirSizes) {
  struct Case {
    std::span<const unsigned char> bytes;
    int width, height;
  };
  const Case cases[] = {
      {assets::icon_png(), 256, 256},
      {assets::logo_png(), 64, 64},
      {assets::backdrop_jpeg(), 1600, 800},
  };
  for (const Case& c : cases) {
    Result<Image> image = decode_embedded_image(c.bytes);
    ASSERT_TRUE(image.has_value()) << image.error().chain_text();
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    // Four bytes a pixel with no row padding: the 64 by 64 logo must give 16384 bytes.
    EXPECT_EQ(image->rgba.size(), static_cast<std::size_t>(c.width) * c.height * 4);
  }
  // The icon's corners are see-through; the backdrop is opaque everywhere.
  Result<Image> icon = decode_embedded_image(assets::icon_png());
  // Index 3 is the alpha byte of the first pixel, so one corner stands for the rest.
  EXPECT_EQ(icon->rgba[3], 0);
  Result<Image> backdrop = decode_embedded_image(assets::backdrop_jpeg());
  EXPECT_EQ(backdrop->rgba[3], 255);
}

TEST(Images, BytesThatAreNoPictureAreRefused) {
  const std::string not_png = "\x89PNG\r\n\x1a\nnot really";
  // A PNG's signature and header chunk take 33 bytes, so 40 keep the stated size but cut off the
  // pixel data.
  const std::span<const unsigned char> truncated = assets::logo_png().first(40);
  for (std::span<const unsigned char> bytes :
       {std::span<const unsigned char>(),
        std::span(reinterpret_cast<const unsigned char*>(not_png.data()), not_png.size()), truncated}) {
    Result<Image> image = decode_embedded_image(bytes);
    ASSERT_FALSE(image.has_value());
    // Only the prefix is compared, leaving the reason after the bracket free to differ between the
    // three inputs.
    EXPECT_TRUE(image.error().message().starts_with("not an image (")) << image.error().message();
  }
}

}  // namespace
}  // namespace launcher::gui
