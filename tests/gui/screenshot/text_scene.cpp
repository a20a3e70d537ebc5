// Sample text in every family and size, and the rows the font tests measure:
// ten copies of one character each, drawn at a known place, so the ink's
// width tells which font the glyphs came from. Reports "row.NAME=rect" and
// "advance.NAME=width as laid out".
#include <fmt/format.h>

#include <string>

#include "gui/screenshot/scenes.h"
#include "gui/widgets/widgets.h"

namespace launcher::gui::screenshot {
namespace {

std::string repeat(std::string_view c, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += c;
  return s;
}

struct Row {
  const char* name;
  Family family;
  float size;
  std::string text;
};

class TextScene : public Scene {
 public:
  explicit TextScene(Report& report) : report_(report) {}

  void draw() override {
    begin_screen("text", INK);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    float y = 16;
    // The measured rows: Polish letters from the supplements, Cyrillic from
    // DejaVu, CJK from the system's CJK font.
    const Row rows[] = {
        {"pl_zdot", Family::proportional, 18, repeat("Ż", 10)},
        {"pl_mixed", Family::proportional, 18, repeat("łŻę", 3)},
        {"pl_eogonek", Family::proportional, 18, repeat("ę", 10)},
        {"serif_zdot", Family::serif, 28, repeat("Ż", 8)},
        {"cyrillic", Family::proportional, 18, repeat("Ж", 10)},
        {"cjk", Family::proportional, 18, repeat("界", 10)},
    };
    for (const Row& row : rows) {
      require_glyphs(row.text);
      FontRef f = font(row.family, row.size);
      ImVec2 size = text_size(f, row.text);
      paint_text(draw, f, {24, y}, CREAM, row.text);
      report_.rect(fmt::format("row.{}", row.name), ImRect({24, y}, {24 + size.x, y + size.y}));
      report_.set(fmt::format("advance.{}", row.name), fmt::format("{:.3f}", size.x));
      y += size.y + 10;
    }
    // Every family at every baked size, for the eye.
    const std::string sample = "Zażółć gęślą jaźń — “Play” · 58.0 MB of 112.0 MB";
    const Family families[] = {Family::proportional,        Family::bold,        Family::serif,
                               Family::proportional_italic, Family::bold_italic, Family::monospace};
    float x = 480;
    float column_y = 16;
    for (Family family : families) {
      for (float size : baked_sizes(family)) {
        if (size > 30) continue;
        FontRef f = font(family, size);
        paint_text(draw, f, {x, column_y}, PARCHMENT, fmt::format("{:g} {}", size, sample));
        column_y += size + 4;
      }
    }
    ImGui::SetCursorPos({24, y + 10});
    ImGui::PushFont(font(TextStyle::body).font);
    ImGui::TextUnformatted("ImGui's own text: Zażółć gęślą jaźń");
    ImGui::PopFont();
    report_.item("imgui_text");
    paint_text(draw, font(Family::serif, 58), {24, y + 40}, CREAM, "Plant the sign.");
    end_screen();
  }

 private:
  Report& report_;
};

}  // namespace

std::unique_ptr<Scene> make_text_scene(const SceneOptions& /*options*/, Report& report) {
  return std::make_unique<TextScene>(report);
}

}  // namespace launcher::gui::screenshot
