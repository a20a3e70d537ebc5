// The launcher's window (LauncherApp) drawn under Xvfb on fixed engine
// states: the main button by primary action, and the backdrop over the whole
// window, checked pixel by pixel against the picture, its crop and its bands.
#include <gtest/gtest.h>

#include <cmath>

#include "gui/assets/assets.h"
#include "gui/launcher_app.h"
#include "gui/screenshot_support.h"

namespace launcher::gui {
namespace {

using test::near;
using test::screenshot;
using test::Shot;

TEST(AppScreenshot, MainButtonFollowsThePrimaryAction) {
  struct Case {
    const char* state;
    const char* action;
    const char* style;
    Color fill;
  };
  const Case cases[] = {
      {"install", "install ", "normal", GOLD},
      {"update", "update ", "normal", GOLD},
      {"play", "play ", "normal", GOLD},
      {"playing", "running ", "playing", PLAYING},
      {"checking", "busy Checking…", "disabled", RAISED},
      {"fatal", "busy Unavailable", "disabled", RAISED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    Shot shot = screenshot({"app", "--state", c.state, "--frames", "3"});
    EXPECT_EQ(shot.value("action"), c.action);
    EXPECT_EQ(shot.value("style"), c.style);
    ImRect button = shot.rect("main_button");
    EXPECT_EQ(shot.value("main_button"), "776,588,1056,654");
    EXPECT_NEAR_COLOR(shot.pixel(button.Min.x + 4, button.GetCenter().y), c.fill, 3);
    EXPECT_NEAR_COLOR(shot.pixel(button.Max.x - 4, button.GetCenter().y), c.fill, 3);
  }
}

TEST(AppScreenshot, WithoutALiveEngineTheMainButtonSendsNothing) {
  Shot shot = screenshot({"app", "--state", "install", "--frames", "12", "--press-main", "install"});
  EXPECT_TRUE(shot.has("pressing"));
  for (const auto& [key, value] : shot.report) EXPECT_FALSE(key.starts_with("sent.")) << key << "=" << value;
}

// What the screen must show at pixel (x, y): the backdrop sampled as OpenGL
// samples it (bilinear, clamped to the edge) through the cover crop, then
// darkened by each band that covers the pixel.
Color expected_backdrop(const Image& picture, ImVec2 screen, int x, int y) {
  const CoverCrop crop = cover_crop(screen);
  const float u = crop.uv0.x + (x + 0.5f) / screen.x * (crop.uv1.x - crop.uv0.x);
  const float v = crop.uv0.y + (y + 0.5f) / screen.y * (crop.uv1.y - crop.uv0.y);
  const float tx = u * picture.width - 0.5f, ty = v * picture.height - 0.5f;
  const int ix = static_cast<int>(std::floor(tx)), iy = static_cast<int>(std::floor(ty));
  const float fx = tx - ix, fy = ty - iy;
  auto texel = [&](int px, int py, int channel) {
    px = std::clamp(px, 0, picture.width - 1);
    py = std::clamp(py, 0, picture.height - 1);
    return static_cast<float>(picture.rgba[(static_cast<std::size_t>(py) * picture.width + px) * 4 + channel]);
  };
  float c[3];
  for (int k = 0; k < 3; ++k) {
    const float top = texel(ix, iy, k) * (1 - fx) + texel(ix + 1, iy, k) * fx;
    const float bottom = texel(ix, iy + 1, k) * (1 - fx) + texel(ix + 1, iy + 1, k) * fx;
    c[k] = top * (1 - fy) + bottom * fy;
  }
  const ImVec2 p(x + 0.5f, y + 0.5f);
  for (const Band& band : backdrop_bands(screen_layout(ImRect({0, 0}, screen)))) {
    if (!band.rect.Contains(p)) continue;
    const float sx = (p.x - band.rect.Min.x) / band.rect.GetWidth();
    const float sy = (p.y - band.rect.Min.y) / band.rect.GetHeight();
    const float a = ((band.corners[0].a * (1 - sx) + band.corners[1].a * sx) * (1 - sy) +
                     (band.corners[3].a * (1 - sx) + band.corners[2].a * sx) * sy) /
                    255.0f;
    const Color ink = band.corners[0];
    c[0] = c[0] * (1 - a) + ink.r * a;
    c[1] = c[1] * (1 - a) + ink.g * a;
    c[2] = c[2] * (1 - a) + ink.b * a;
  }
  return rgba(c[0], c[1], c[2], 255);
}

TEST(AppScreenshot, BackdropCoversTheWholeWindow) {
  Result<Image> picture = decode_embedded_image(assets::backdrop_jpeg());
  ASSERT_TRUE(picture.has_value());
  for (ImVec2 size : {ImVec2(1100, 680), ImVec2(960, 600), ImVec2(1600, 1000)}) {
    const std::string text = std::to_string(static_cast<int>(size.x)) + "x" + std::to_string(static_cast<int>(size.y));
    SCOPED_TRACE(text);
    Shot shot = screenshot({"app", "--state", "play", "--frames", "3", "--size", text});
    ASSERT_EQ(shot.value("framebuffer"), text);
    // A grid from edge to edge above the action bar, clear of what is drawn
    // over the picture: the brand and top bar, the hero column's words, and
    // the notes card with its shadow.
    ImRect card = shot.rect("card");
    card.Expand(32);
    const ImRect hero_words(ImVec2(40, 110), ImVec2(shot.rect("hero").Max.x, 500));
    int checked = 0;
    const float bar = size.y - ACTION_BAR_HEIGHT;
    for (float fy = 0.1f; fy < 1; fy += 0.1f) {
      for (float fx = 0; fx < 1; fx += 0.05f) {
        const int x = static_cast<int>(fx * (size.x - 1)), y = static_cast<int>(fy * (bar - 1));
        const ImVec2 p(x + 0.5f, y + 0.5f);
        if (y < 64 || card.Contains(p) || hero_words.Contains(p)) continue;
        EXPECT_NEAR_COLOR(shot.pixel(x, y), expected_backdrop(*picture, size, x, y), 4) << "at " << x << "," << y;
        ++checked;
      }
    }
    EXPECT_GE(checked, 15);
  }
}

}  // namespace
}  // namespace launcher::gui
