// The settings panel's "Game options" page: the option rows in their wide
// and narrow forms (or two framed columns), the weather row, the extra launch
// arguments checked as the player types, and the save row with its status.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "gui/launcher_app.h"
#include "gui/options/page.h"
#include "gui/widgets/widgets.h"

namespace launcher::gui {
namespace {

// Rows at least this wide put the description beside the check box.
constexpr float kWideRow = 400;
// Width of the check box with its title, and height of a row's first line. In wide rows the
// descriptions and the rain list both start 210 from the left, so they line up down the page.
const ImVec2 kCheckBox{210, 32};
constexpr float kRainListWidth = 180;
constexpr float kColumnGap = 12;
constexpr float kColumnMargin = 12;

// The caption serves both as the closed drop-down's text and as the list entry, so the two can't
// differ.
std::string_view rain_caption(settings::RainMode mode) {
  switch (mode) {
    case settings::RainMode::off:
      return "Off";
    case settings::RainMode::scheduled:
      return "Changing weather";
    case settings::RainMode::light:
      return "Light rain";
    case settings::RainMode::heavy:
      return "Heavy rain";
  }
  // Reached only by a value that is none of the four modes above.
  return "Off";
}

// Claims the rectangle from `start`, `size` big, as one item of the layout.
void claim(ImVec2 start, ImVec2 size) {
  // For content placed by hand with the cursor moved about. Going back to `start` first makes the
  // layout advance by exactly `size`, whatever was drawn in between. The id 0 makes it an item
  // that takes no input, but its rectangle is what GetItemRectMax() returns next.
  ImGui::SetCursorScreenPos(start);
  ImGui::ItemSize(size);
  ImGui::ItemAdd(ImRect(start, start + size), 0);
}

// A check box labelled with `title`, vertically centred in the check-box
// box at `at`; reported as "check_" and `name`.
void option_checkbox(const Frame& frame, std::string_view name, ImVec2 at, std::string_view title, bool& value) {
  const FontRef label = font(Family::bold, 17);
  FontScope scope(label);
  InteractiveText colour;
  TabStop tab_stop;
  constexpr float kPadding = 3;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {kPadding, kPadding});
  // The toolkit makes a check box as tall as its font plus the padding above and below. For a 17
  // high label that is 23, so it starts 4.5 below the top of the 32 high box.
  ImGui::SetCursorScreenPos({at.x, at.y + (kCheckBox.y - (label.size + 2 * kPadding)) * 0.5f});
  // The toolkit wants a terminated string, which a view doesn't promise. The title is also the
  // widget's id, so two options in one window need different titles.
  const std::string id(title);
  ImGui::Checkbox(id.c_str(), &value);
  // Read while the padding is still pushed, since the frame height includes it. The item's
  // rectangle covers the title too, so the outline is cut down to the square at its left.
  const float box = ImGui::GetFrameHeight();
  outline_stock_field(ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMin() + ImVec2(box, box)));
  ImGui::PopStyleVar();
  report_control(frame, "check_" + std::string(name));
}

// One option, reported as "option_" and `name` (the whole row) and "check_"
// and `name` (its check box).
void option_row(const Frame& frame, std::string_view name, std::string_view title, std::string_view description,
                bool& value, float width) {
  const FontRef small = font(Family::proportional, 14.5f);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  option_checkbox(frame, name, start, title, value);
  if (width >= kWideRow) {
    // Centred for a single line of description. A longer one wraps downwards from there, and the
    // row's height is then the lower of the check box's and the text's bottom.
    ImGui::SetCursorScreenPos({start.x + kCheckBox.x, start.y + (kCheckBox.y - small.size) * 0.5f});
    text_block(small, MUTED, description, width - kCheckBox.x);
    const float bottom = std::max(start.y + kCheckBox.y, ImGui::GetItemRectMax().y);
    claim(start, {width, bottom - start.y});
  } else {
    // Claimed before the description, so that the text starts right under the check box. The wide
    // form claims last, because its height is known only once the text has wrapped.
    claim(start, kCheckBox);
    text_block(small, MUTED, description, width);
    space(6);
  }
  report_rect(frame, "option_" + std::string(name), ImRect(start, {start.x + width, ImGui::GetItemRectMax().y}));
}

void weather_row(const Frame& frame, settings::RainMode& rain, float width) {
  const FontRef label = font(Family::bold, 17);
  const FontRef list = font(Family::proportional, 15);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Painted straight into the draw list, so it takes no room in the layout; the claim() further
  // down accounts for the whole line.
  paint_text(ImGui::GetWindowDrawList(), label, {start.x, start.y + (kCheckBox.y - label.size) * 0.5f}, CREAM, "Rain");
  const float list_x = width >= kWideRow ? start.x + kCheckBox.x : start.x + text_size(label, "Rain").x + 16;
  ImGui::SetCursorScreenPos({list_x, start.y});
  {
    FontScope scope(list);
    InteractiveText colour;
    TabStop tab_stop;
    // Padding that brings the list to the row's height: with a font 15 high, 8.5 above and below
    // make 32.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {10, (kCheckBox.y - list.size) * 0.5f});
    ImGui::SetNextItemWidth(kRainListWidth);
    // Taken before the list is drawn, so after a new choice the closed box shows the old caption
    // until the next frame.
    const std::string current(rain_caption(rain));
    const bool open = stock_popup_open("##rain");
    DropDownLook look(open);
    const bool listed = ImGui::BeginCombo("##rain", current.c_str());
    if (listed) {
      for (settings::RainMode mode : settings::ALL_RAIN_MODES) {
        const std::string caption(rain_caption(mode));
        // Written at once, so the comparison below already sees the new mode. The default focus
        // puts keyboard navigation on the current mode when the list opens.
        if (ImGui::Selectable(caption.c_str(), mode == rain)) rain = mode;
        paint_focus_marker(ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), ImGui::GetItemID());
        if (mode == rain) ImGui::SetItemDefaultFocus();
      }
      // Belongs inside the condition: the toolkit allows EndCombo() only after BeginCombo()
      // returned true.
      ImGui::EndCombo();
    }
    // Once the list's window has ended, the drop-down is the last item again.
    outline_stock_field(open || listed);
    ImGui::PopStyleVar();
  }
  report_control(frame, "rain");
  frame.text("rain", rain_caption(rain));
  claim(start, {width, kCheckBox.y});
  text_block(font(Family::proportional, 14.5f), MUTED, "Local cosmetic weather: off, changing skies, or steady rain.",
             width);
}

// The rows write straight into `edited`. They don't note that something changed; the page finds
// that out by comparing with its copy from before.
void option_rows(const Frame& frame, settings::GameOptions& edited, float width) {
  option_row(frame, "characters", "Realistic characters", "Realistic warriors; other classes keep their usual models.",
             edited.realistic_characters, width);
  option_row(frame, "creatures", "Realistic creatures", "Realistic wolves and boars.", edited.realistic_creatures,
             width);
  option_row(frame, "capes", "Capes", "Adds animated capes; banners already move by default.", edited.capes, width);
  weather_row(frame, edited.rain, width);
}

// The rows as two framed columns of equal width, as tall as the taller.
void option_cards(const Frame& frame, settings::GameOptions& edited, float width) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Both margins come off each column. A page 612 wide gives columns of 300 with 276 inside, so
  // the rows take their narrow form; the wide one needs 400 inside, which is a page 860 wide.
  const float column = (width - kColumnGap) * 0.5f;
  const float inner = column - 2 * kColumnMargin;
  // The frames belong behind the rows, but their height is known only after the rows are laid out.
  // So the rows go into channel 1 first, the frames into channel 0 afterwards, and merging puts
  // channel 0 underneath. The rows must not split this draw list themselves, as the toolkit
  // doesn't nest splits.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  float bottom = start.y;
  for (int side = 0; side < 2; ++side) {
    ImGui::SetCursorScreenPos({start.x + side * (column + kColumnGap) + kColumnMargin, start.y + kColumnMargin});
    // The group makes each new line start at the column's left edge instead of the window's, which
    // the right column depends on. Once ended it counts as one item, whose rectangle gives the
    // column's height.
    ImGui::BeginGroup();
    if (side == 0) {
      option_row(frame, "characters", "Realistic characters",
                 "Realistic warriors; other classes keep their usual models.", edited.realistic_characters, inner);
      option_row(frame, "creatures", "Realistic creatures", "Realistic wolves and boars.", edited.realistic_creatures,
                 inner);
    } else {
      option_row(frame, "capes", "Capes", "Adds animated capes to characters.", edited.capes, inner);
      weather_row(frame, edited.rain, inner);
    }
    ImGui::EndGroup();
    bottom = std::max(bottom, ImGui::GetItemRectMax().y + kColumnMargin);
  }
  draw->ChannelsSetCurrent(0);
  for (int side = 0; side < 2; ++side) {
    const float left = start.x + side * (column + kColumnGap);
    // Drawn in a second pass because `bottom` is final only after both columns: the shorter one
    // gets the same frame height.
    draw->AddRectFilled({left, start.y}, {left + column, bottom}, INK.u32(), WIDGET_ROUNDING);
  }
  draw->ChannelsMerge();
  // Moves the cursor from the right column back to the left edge, below both frames.
  claim(start, {width, bottom - start.y});
  report_control(frame, "option_cards");
}

}  // namespace

void draw_game_options_page(const Frame& frame, const SettingsPanelView& view, SettingsPanelState& state,
                            SettingsPanelResult& result, float width) {
  OptionsEditor& editor = state.options;
  // Tightens the vertical spacing for the whole page; the matching pop is the function's last
  // statement, so an early return would leave it pushed.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ITEM_SPACING.x, 4});
  space(10);
  caption("Experimental", MUTED);
  text_block(font(Family::proportional, 15), PARCHMENT,
             "Saved on this computer. Changes take effect next time you start the game.", width);
  text_block(font(Family::proportional, 14), MUTED,
             "These visuals use the Realistic world look and may cost performance.", width);
  space(8);
  // Must be copied before any widget runs. The widgets edit in place, and this copy is the only
  // way to tell that this frame changed something.
  const settings::GameOptions before = editor.edited;

  if (state.layout == SettingsLayout::cards) {
    option_cards(frame, editor.edited, width);
  } else {
    option_rows(frame, editor.edited, width);
  }

  space(10);
  caption("Extra launch arguments", MUTED);
  text_block(font(Family::proportional, 14), MUTED, "For testers. Extra tuning values override the choices above.",
             width);
  space(6);
  {
    FontScope scope(font(Family::proportional, 15));
    InteractiveText colour;
    TabStop tab_stop;
    TextFieldLook look;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {10, 8});
    ImGui::SetNextItemWidth(width);
    // True only on frames in which the text changed, so the glyphs are asked for per edit and not
    // per frame.
    if (ImGui::InputTextWithHint("##extra-arguments", "Example: -mmo-real-tune sun=1.6,exposure=.2",
                                 &editor.edited.extra_arguments)) {
      require_glyphs(editor.edited.extra_arguments);
    }
    outline_stock_field();
    ImGui::PopStyleVar();
  }
  report_control(frame, "extra_arguments");
  text_block(font(Family::proportional, 13.5f), MUTED,
             "Use double quotes around paths with spaces. Backslashes stay literal, except before a quote.", width);

  // After the last option widget and before the message is drawn: an edit clears an old message in
  // the same frame.
  editor.changed_from(before);
  // Worked out anew each frame from the text as typed, so the error below and the save button
  // follow every keystroke. save_game_options() makes the same check again before it stores
  // anything.
  const Result<std::vector<std::string>> arguments = settings::game_arguments(editor.edited, view.game_args);
  if (!arguments) {
    text_block(font(Family::proportional, 14), GOLD, arguments.error().message(), width);
    report_control(frame, "arguments_error");
    frame.text("arguments_error", arguments.error().message());
  }
  if (editor.message) {
    text_block(font(Family::proportional, 14), GOLD, *editor.message, width);
    frame.text("options_message", *editor.message);
  }

  space(8);
  // Only a request for the caller; nothing is saved here. The flag is set and never cleared, so
  // `result` should come in fresh.
  if (primary_button("Save game options", arguments.has_value())) result.save_options = true;
  report_control(frame, "save_options");
  ImGui::SameLine(0, 12);
  if (secondary_button("Restore defaults")) editor.restore_defaults();
  report_control(frame, "restore_defaults");
  // Asked after the buttons, so that restoring defaults shows in this frame's status.
  // `view.stored` must point to settings here.
  const OptionsStatus status = options_status(editor, view.stored->game_options);
  frame.text("options_status", options_status_text(status));
  if (status != OptionsStatus::none) {
    // Only when there is a status to draw, or whatever follows would land beside the buttons.
    ImGui::SameLine(0, 16);
    const FontRef small = font(Family::proportional, 14);
    FontScope scope(small);
    ImGui::PushStyleColor(ImGuiCol_Text, (status == OptionsStatus::saved ? ONLINE : GOLD).u32());
    const std::string_view text = options_status_text(status);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    report_control(frame, "options_status");
  }
  ImGui::PopStyleVar();
}

}  // namespace launcher::gui
