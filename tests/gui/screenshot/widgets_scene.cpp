// Every control of the widgets module on one screen. Reports each control's
// rectangle ("primary=x0,y0,x1,y1"), each press ("pressed.NAME=FRAME") and
// the choice and check box values.
#include <fmt/format.h>

#include "gui/screenshot/scenes.h"
#include "gui/widgets/widgets.h"

namespace launcher::gui::screenshot {
namespace {

// The scene object outlives the frames, so tab_ and checked_ carry the effect of a scripted click
// into later frames. The controls sit in ImGui's flow layout inside one group, while the bars,
// main buttons and card are placed at fixed coordinates.
class WidgetsScene : public Scene {
 public:
  explicit WidgetsScene(Report& report) : report_(report) {}

  void draw() override {
    begin_screen("widgets", SURFACE);
    ImGui::SetCursorPos({24, 20});
    ImGui::BeginGroup();
    caption("Widgets of the launcher", GOLD);
    report_.item("caption");

    pressed("primary", primary_button("Install launcher"));
    ImGui::SameLine(0, 12);
    pressed("primary_disabled", primary_button("Copy details", false));
    ImGui::SameLine(0, 12);
    pressed("secondary", secondary_button("Not now"));
    ImGui::SameLine(0, 12);
    pressed("secondary_disabled", secondary_button("Keep", false));

    pressed("gear", icon_button("gear", Icon::gear, 38));
    ImGui::SameLine(0, 26);
    pressed("close", icon_button("close", Icon::close, 34));
    ImGui::SameLine(0, 26);
    pressed("close_small", icon_button("close small", Icon::close, 28));

    pressed("link", text_link("Open log", font(Family::proportional, 14.5f), GOLD));
    ImGui::SameLine(0, 16);
    pressed("link_cream", text_link("Download it", font(Family::proportional, 14.5f), CREAM));

    // The flag is evaluated before the click is known. With tab_ at 0, a click on the second
    // button changes tab_ only after both were drawn, so that frame still shows the first as
    // chosen while the report already says 1.
    if (pressed("choice_launcher", choice_button("Launcher", tab_ == 0))) tab_ = 0;
    ImGui::SameLine(0, 8);
    if (pressed("choice_game", choice_button("Game options", tab_ == 1))) tab_ = 1;
    report_.set("tab", std::to_string(tab_));

    pressed("checkbox", offer_checkbox("Also put a shortcut on the desktop", checked_));
    report_.set("checked", checked_ ? "1" : "0");
    ImGui::EndGroup();

    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Progress bars, determinate then indeterminate at three moments of the sweep.
    const float fractions[] = {0.0f, 0.001f, 0.37f, 1.0f, 1.5f, -0.2f};
    float y = 360;
    // Each bar is 12 high with a gap of 10, so the six start at y 360, 382 and so on to 470. The
    // last two fractions, 1.5 and -0.2, lie outside 0 to 1 on purpose of range coverage.
    for (int i = 0; i < 6; ++i) {
      ImRect bar({24, y}, {424, y + 12});
      progress_bar(draw, bar, {fractions[i]}, time);
      report_.rect(fmt::format("bar{}", i), bar);
      y += 22;
    }
    // An empty fraction selects the sweep. The offsets are 0, 0.5 and 1 second, so a fixed --time
    // gives the same three pictures on each run.
    for (int i = 0; i < 3; ++i) {
      ImRect bar({24, y}, {424, y + 12});
      progress_bar(draw, bar, {}, time + i * 0.5);
      report_.rect(fmt::format("sweep{}", i), bar);
      y += 22;
    }

    // Main buttons in their three styles.
    const char* names[] = {"action_normal", "action_playing", "action_disabled"};
    const char* captions[] = {"Play", "Playing", "Checking…"};
    const MainButtonStyle styles[] = {MainButtonStyle::normal, MainButtonStyle::playing, MainButtonStyle::disabled};
    for (int i = 0; i < 3; ++i) {
      ImRect rect({760, 40.0f + i * 100}, {1040, 106.0f + i * 100});
      // The loop index goes on the ID stack, so the three buttons keep distinct ImGui IDs whatever
      // their captions.
      ImGui::PushID(i);
      pressed(names[i], action_button(rect, captions[i], styles[i]));
      ImGui::PopID();
      // pressed() has just stored the last item's rectangle under this same key; this replaces it
      // with the rectangle the button was given.
      report_.rect(names[i], rect);
    }

    // A card with its shadow, and a four-corner gradient.
    ImRect card({480, 360}, {720, 520});
    // The draw list paints in call order: shadow, then fill, then border and caption on top.
    paint_shadow(draw, card, 3, WINDOW_SHADOW);
    draw->AddRectFilled(card.Min, card.Max, INK.u32(), 3);
    draw->AddRect(card.Min, card.Max, BORDER.u32(), 3);
    paint_caption(draw, {card.Min.x + 20, card.Min.y + 18}, "Patch notes", GOLD);
    ImRect gradient({760, 360}, {1040, 520});
    gradient_rect(draw, gradient, {GOLD, BRONZE, INK, DANGER});
    report_.rect("gradient", gradient);
    end_screen();
  }

 private:
  // Takes the control's result as an argument, so the control has been submitted by the time the
  // body asks ImGui about the last item; no other item may come between. "pressed.NAME" keeps the
  // latest frame only, and "focused" keeps its old name when focus goes away, whereas
  // "focused.FRAME" leaves one entry per frame.
  bool pressed(const std::string& name, bool clicked) {
    report_.item(name);
    if (clicked) report_.set("pressed." + name, std::to_string(frame_number));
    if (ImGui::IsItemFocused()) {
      report_.set("focused", name);
      report_.set("focused." + std::to_string(frame_number), name);
    }
    return clicked;
  }

  Report& report_;
  int tab_ = 0;
  bool checked_ = true;
};

}  // namespace

std::unique_ptr<Scene> make_widgets_scene(const SceneOptions& /*options*/, Report& report) {
  return std::make_unique<WidgetsScene>(report);
}

}  // namespace launcher::gui::screenshot
