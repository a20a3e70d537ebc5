// Sections: shared pieces; the "Launcher" tab's sections (install location,
// when the game starts, game files, text and interface size, the launcher);
// the panel with its tabs.
// The "Game options" page is in game_options_page.cpp.
#include "gui/options/settings_panel.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "gui/dialogs.h"
#include "gui/launcher_app.h"
#include "gui/options/page.h"
#include "gui/widgets/widgets.h"

namespace launcher::gui {
namespace {

// Leaves 640 - 470 - 10 = 160 of the panel's width for "Browse…", which stands beside the field
// after a gap of 10.
constexpr float kInstallFieldWidth = 470;
constexpr float kLimitFieldWidth = 90;
// Serves both as the greyed hint of the empty field and as the text put in when "Limit to" is
// chosen with nothing typed. That text goes to edit_speed_limit in the same frame, so it has to be
// a speed that function accepts.
constexpr const char* kSuggestedLimit = "10";
constexpr Color kConfirmFill{46, 23, 18};

// ---- Launcher sections ----------------------------------------------------

void section_header(std::string_view name, float width) {
  space(14);
  // The draw list paints without moving the layout cursor, so the line takes no room of its own:
  // the 13 below are counted from its top and include its height of 1.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddRectFilled(at, {at.x + width, at.y + 1}, BORDER.u32());
  space(13);
  caption(name, MUTED);
  space(6);
}

// Nothing moves while the player types: edits stay in state.install_text until "Use this folder"
// sets result.use_folder, which LauncherApp carries out after the panel is drawn.
void install_location(const Frame& frame, const SettingsPanelView& view, SettingsPanelState& state,
                      SettingsPanelResult& result, float width) {
  section_header("Install location", width);
  const bool editable = install_location_editable(view.facts);
  {
    // These objects last until the closing brace, so the field's font and look end before
    // "Browse…" is drawn. The pushed style variable and the disabled state are not objects and
    // need their own pop and end.
    TabStop tab_stop;
    ImGui::BeginDisabled(!editable);
    FontScope text(font(Family::proportional, 15.5f));
    InteractiveText colour;
    TextFieldLook look;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {10, 8});
    ImGui::SetNextItemWidth(kInstallFieldWidth);
    // InputText returns true only in a frame that changed the text, so glyphs are asked for on an
    // edit and not in every frame. The "##" keeps the label off the screen while still giving the
    // field its ID.
    if (ImGui::InputText("##install-folder", &state.install_text)) require_glyphs(state.install_text);
    outline_stock_field();
    ImGui::PopStyleVar();
    ImGui::EndDisabled();
  }
  report_control(frame, "install_field");
  ImGui::SameLine(0, 10);
  if (secondary_button("Browse…", editable && !state.folder_picker.running())) result.browse = true;
  report_control(frame, "browse");
  frame.text("browse_enabled", editable && !state.folder_picker.running() ? "1" : "0");

  space(6);
  const std::string_view hint = install_location_hint(view.facts);
  text_block(font(Family::proportional, 14), MUTED, hint, width);
  frame.text("install_hint", hint);
  frame.text("install_text", state.install_text);
  // Typing does not clear this message. It stays until the picker brings a folder, a folder is
  // taken over, or the panel is opened again; another refusal replaces it.
  if (state.install_error) {
    text_block(font(Family::proportional, 14), DANGER, *state.install_error, width);
    report_control(frame, "install_error");
    frame.text("install_error", *state.install_error);
  }
  // Judged on the text as it stands after this frame's edit, against the root the engine uses now,
  // so the button can come or go in the same frame as the keystroke.
  if (use_folder_offered(editable, state.install_text, view.install_root)) {
    space(6);
    if (primary_button("Use this folder")) result.use_folder = true;
    report_control(frame, "use_folder");
  }
}

void when_game_starts(const Frame& frame, const SettingsPanelView& view, SettingsPanelResult& result, float width) {
  section_header("When the game starts", width);
  const bool close = view.stored->close_on_launch;
  // A click on the choice already in force is dropped, so the settings are not written again for
  // nothing. The result has three states: unset for no new choice, true for closing, false for
  // keeping open.
  if (choice_button("Close the launcher", close) && !close) result.close_on_launch = true;
  report_control(frame, "close_launcher");
  ImGui::SameLine(0, 8);
  if (choice_button("Keep it open", !close) && close) result.close_on_launch = false;
  report_control(frame, "keep_open");
}

// Digits and a decimal point or comma: a letter typed by mistake does not
// land in the field.
int speed_characters_only(ImGuiInputTextCallbackData* data) {
  // Dear ImGui keeps the character on 0 and drops it on 1. Each character is judged alone, pasted
  // ones too: "12 MB" arrives as "12", but "1.2.3" passes whole, so the complete text still needs
  // edit_speed_limit.
  const ImWchar c = data->EventChar;
  return (c >= '0' && c <= '9') || c == '.' || c == ',' ? 0 : 1;
}

// The row shows the panel's own choice and text, not the stored limit, because a half-typed or
// refused speed must stay visible without being stored. The three ways to edit it set one flag,
// and the check further down runs once for them.
void download_speed(const Frame& frame, const SettingsPanelView& view, SettingsPanelState& state,
                    SettingsPanelResult& result, float width) {
  section_header("Download speed", width);
  bool edited = false;
  if (choice_button("No limit", !state.limit_chosen) && state.limit_chosen) {
    // The typed text is left alone: with "25" in the field, "No limit" followed by "Limit to"
    // brings 25 back.
    state.limit_chosen = false;
    edited = true;
  }
  report_control(frame, "no_limit");
  ImGui::SameLine(0, 8);
  if (choice_button("Limit to", state.limit_chosen) && !state.limit_chosen) {
    state.limit_chosen = true;
    // The speed the empty field suggests.
    if (state.limit_text.empty()) state.limit_text = kSuggestedLimit;
    edited = true;
  }
  report_control(frame, "limit_to");
  // Dear ImGui answers for the last item drawn, so the height has to be read before the field is.
  // With a row of 40 and a field of 32, the field moves down by (40 - 32) / 2 = 4; a field taller
  // than the row is not moved up.
  const float row_height = ImGui::GetItemRectSize().y;
  ImGui::SameLine(0, 10);
  {
    TabStop tab_stop;
    FontScope text(font(Family::proportional, 15.5f));
    InteractiveText colour;
    TextFieldLook look;
    // Pushed before the field's position is worked out, because GetFrameHeight is the font size
    // plus twice the vertical padding, here 16.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {10, 8});
    // The field stands in the middle of the choices' row.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (row_height - ImGui::GetFrameHeight()) / 2));
    ImGui::SetNextItemWidth(kLimitFieldWidth);
    // Typing a speed chooses "Limit to" too.
    if (ImGui::InputTextWithHint("##limit-mbps", kSuggestedLimit, &state.limit_text,
                                 ImGuiInputTextFlags_CallbackCharFilter, speed_characters_only)) {
      state.limit_chosen = true;
      edited = true;
    }
    outline_stock_field();
    report_control(frame, "limit_field");
    ImGui::SameLine(0, 8);
    // Lowers the plain text to the line of the text inside the field. It uses the frame padding,
    // which is why that is popped only after the unit is drawn.
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, PARCHMENT.u32());
    ImGui::TextUnformatted("MB/s");
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
  }
  // Without an edit the earlier refusal stays and no limit is reported. With one, the refusal is
  // replaced even by none, so a valid text or "No limit" clears the message at once.
  if (edited) {
    SpeedLimitEdit edit = edit_speed_limit(state.limit_chosen, state.limit_text, view.stored->download_limit_mbps);
    state.limit_error = std::move(edit.refusal);
    if (state.limit_error) require_glyphs(*state.limit_error);
    result.download_limit = edit.store;
  }
  space(6);
  constexpr std::string_view kHint =
      "For the game's download and updates and the launcher's own. A change applies at once.";
  text_block(font(Family::proportional, 14), MUTED, kHint, width);
  frame.text("limit_text", state.limit_text);
  if (state.limit_error) {
    text_block(font(Family::proportional, 14), DANGER, *state.limit_error, width);
    report_control(frame, "limit_error");
    frame.text("limit_error", *state.limit_error);
  }
}

void interface_size(const Frame& frame, const SettingsPanelView& view, SettingsPanelResult& result, float width) {
  section_header("Text and interface size", width);
  // The stored size, not the one in use: on a small screen the button of the stored size stays lit
  // although the window is drawn smaller, and the hint below explains the difference.
  const std::uint32_t chosen = view.stored->interface_size;
  bool first = true;
  for (std::uint32_t percent : settings::INTERFACE_SIZES) {
    if (!first) ImGui::SameLine(0, 8);
    first = false;
    // The choice is stored and applied after the panel is drawn, so the rest of this frame, the
    // hint included, still speaks of the old size.
    if (choice_button(fmt::format("{} %", percent), percent == chosen) && percent != chosen)
      result.interface_size = percent;
    report_control(frame, fmt::format("interface_{}", percent));
  }
  space(6);
  // With 150 chosen and 125 in use the hint names both numbers; with equal values it is the
  // general sentence. The caller rounds the scale to whole percents, so a float just under the
  // chosen size does not count as smaller.
  const std::string hint =
      view.interface_in_use < chosen
          ? fmt::format("The window would not fit on this screen at {} %, so it is shown at {} %.", chosen,
                        view.interface_in_use)
          : std::string("Makes the text, buttons and pictures larger, on top of the scaling your display asks for.");
  text_block(font(Family::proportional, 14), MUTED, hint, width);
  frame.text("interface_size", fmt::format("{}", chosen));
  frame.text("interface_hint", hint);
}

// Drawn only while state.confirm_uninstall is set and a game is installed. Either button clears
// the flag, and the box is gone from the next frame on.
void uninstall_confirmation(const Frame& frame, SettingsPanelState& state, SettingsPanelResult& result, float width) {
  const engine::EngineState& snapshot = frame.snapshot;
  space(10);
  framed_box(width, 14, kConfirmFill, with_alpha(DANGER, 179), [&](float inner) {
    text_block(font(Family::proportional, 15), CREAM,
               fmt::format("Remove DunMarrow {} from this computer? Your characters live on the server and stay. The "
                           "launcher and its settings stay too.",
                           snapshot.installed.value_or("")),
               inner);
    space(10);
    // The box can still be open when a task starts, so the running task is checked here again and
    // not only at the "Uninstall…" button that opened it.
    if (primary_button("Remove game files", !snapshot.task.has_value())) {
      result.send = engine::command::Uninstall{};
      state.confirm_uninstall = false;
    }
    report_control(frame, "remove_game_files");
    ImGui::SameLine(0, 10);
    if (secondary_button("Keep")) state.confirm_uninstall = false;
    report_control(frame, "keep");
  });
  report_control(frame, "uninstall_confirmation");
}

void game_files(const Frame& frame, const SettingsPanelView& view, SettingsPanelState& state,
                SettingsPanelResult& result, float width) {
  section_header("Game files", width);
  const engine::EngineState& snapshot = frame.snapshot;
  // Verify, repair and uninstall need an installed game, no running task and an idle game. The
  // folder and the log can be opened at any time.
  const bool maintain = view.facts.installed && !view.facts.busy;
  struct Button {
    const char* caption;
    // Used for the report and also compared in the click handling below, so a name changed in the
    // table must be changed there too, or its button does nothing.
    const char* name;
    bool enabled;
  };
  const Button buttons[] = {
      {"Open game folder", "open_game_folder", true}, {"Open log", "open_log", true},
      {"Verify files", "verify", maintain},           {"Repair", "repair", maintain},
      {"Uninstall…", "uninstall", maintain},
  };
  // One row, wrapping before a button that would not fit.
  constexpr float kGap = 10;
  // The same gap in both directions, so that wrapped rows stand as far apart as the buttons within
  // a row.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {kGap, kGap});
  const float left = ImGui::GetCursorScreenPos().x;
  float right_of_last = left;
  for (const Button& b : buttons) {
    // The width is needed before the button is drawn, since Dear ImGui starts a new line unless
    // SameLine is called first. With a width of 640 and the last button ending at 500, one of 120
    // ends at 630 and stays; one of 140 would end at 650 and wraps. The first button never calls
    // SameLine.
    const float w = secondary_button_size(b.caption).x;
    if (right_of_last > left) {
      if (right_of_last + kGap + w <= left + width) ImGui::SameLine(0, kGap);
    }
    if (secondary_button(b.caption, b.enabled)) {
      // As a string_view, == compares the characters; on the plain pointers it would compare
      // addresses.
      const std::string_view name = b.name;
      if (name == "open_game_folder") result.open_game_folder = true;
      if (name == "open_log") result.open_log = true;
      if (name == "verify") result.send = engine::command::Verify{};
      if (name == "repair") result.send = engine::command::Repair{};
      if (name == "uninstall") state.confirm_uninstall = true;
    }
    report_control(frame, b.name);
    right_of_last = ImGui::GetItemRectMax().x;
  }
  ImGui::PopStyleVar();

  // Other kinds of task show no bar here. While a verify or repair runs, the bar takes the place
  // of any earlier report's sentence.
  const bool checking = snapshot.task &&
                        (snapshot.task->kind == engine::TaskKind::repair || snapshot.task->kind == engine::TaskKind::verify);
  if (checking) {
    space(8);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImRect bar(at, {at.x + width, at.y + 8});
    // Drawing into the draw list reserves no room, so the bar is entered in the layout by hand.
    // The ID 0 makes it an item that takes no input.
    ImGui::ItemSize(bar.GetSize());
    ImGui::ItemAdd(bar, 0);
    const engine::Task& task = *snapshot.task;
    Progress progress;
    // A total of 0 would mean dividing by zero, so the fraction then keeps its default. 50 of 200
    // gives 0.25, and a count above the total is held at 1.
    if (task.total > 0) progress.fraction = std::min(static_cast<float>(task.done) / task.total, 1.0f);
    progress_bar(ImGui::GetWindowDrawList(), bar, progress, frame.time);
    report_control(frame, "maintenance_progress");
  } else if (snapshot.verify_report) {
    space(8);
    const VerifySentence sentence = verify_sentence(*snapshot.verify_report);
    require_glyphs(sentence.text);
    text_block(font(Family::proportional, 14.5f), sentence.color, sentence.text, width);
    report_control(frame, "verify_sentence");
    frame.text("verify_sentence", sentence.text);
  }

  // Checked after the buttons, so the box appears in the frame of the click on "Uninstall…". It is
  // hidden once no game is installed, even with the flag still set.
  if (state.confirm_uninstall && view.facts.installed) uninstall_confirmation(frame, state, result, width);
}

void launcher_section(const Frame& frame, const SettingsPanelView& view, SettingsPanelResult& result, float width) {
  section_header("Launcher", width);
  const std::string line = launcher_line(view.executable);
  require_glyphs(line);
  text_block(font(Family::proportional, 14.5f), PARCHMENT, line, width);
  frame.text("launcher_line", line);
  // Offered only when the running launcher is not the installed one and there is an engine or a
  // preview to answer; while a task or the game runs, the button is shown disabled.
  if (view.facts.can_act && !frame.snapshot.running_installed) {
    space(8);
    if (secondary_button("Install launcher and shortcuts", !view.facts.busy)) result.install_launcher = true;
    report_control(frame, "install_launcher");
  }
  space(12);
  text_block(font(Family::proportional, 12.5f), DIM_TEXT, font_credit(), width);
  report_control(frame, "font_credit");
}

}  // namespace

// ---- The panel ----------------------------------------------------------------

float settings_scroll_height(float window_height) { return std::max(window_height - 190, 200.0f); }

SettingsPanelResult draw_settings_panel(const Frame& frame, const SettingsPanelView& view, SettingsPanelState& state) {
  SettingsPanelResult result;
  result.close = dialog_header("Launcher", "Settings", SETTINGS_WIDTH);
  report_control(frame, "settings_close");
  // The difference of two screen positions, so it does not depend on where the dialog stands.
  // LauncherApp reads it before the panel is drawn and so works with the previous frame's value, 0
  // the first time.
  state.header_height = ImGui::GetCursorScreenPos().y - ImGui::GetCurrentWindow()->DC.CursorStartPos.y;

  // The scroll bar stands in the frame's right margin, beside the content.
  begin_fitted_scroll("##settings-content", SETTINGS_WIDTH, settings_scroll_height(frame.layout.screen.GetHeight()),
                      true, SURFACE);
  const float width = SETTINGS_WIDTH;
  if (state.layout != SettingsLayout::single_page) {
    const auto tab_button = [&](std::string_view caption, SettingsTab tab, const std::string& name) {
      // A click changes the tab before the page is picked below, so the new page is drawn in this
      // same frame.
      if (choice_button(caption, state.tab == tab)) state.tab = tab;
      // Has to follow its button directly, since the focus goes to the last item drawn.
      if (state.focus_tab && state.tab == tab) focus_last_item();
      report_control(frame, name);
    };
    tab_button("Launcher", SettingsTab::launcher, "tab_launcher");
    ImGui::SameLine(0, 8);
    tab_button("Game options", SettingsTab::game_options, "tab_game_options");
    // Cleared after both buttons had their chance, so the focus is given once and does not return
    // to the tab in every frame.
    state.focus_tab = false;
    space(8);
  }
  // Both pages are drawn in the single-page layout, game options first; the other two layouts draw
  // only the chosen tab's page.
  const bool game_page = state.layout == SettingsLayout::single_page || state.tab == SettingsTab::game_options;
  if (game_page) draw_game_options_page(frame, view, state, result, width);
  if (state.layout == SettingsLayout::single_page) space(12);
  if (!game_page || state.layout == SettingsLayout::single_page) {
    install_location(frame, view, state, result, width);
    when_game_starts(frame, view, result, width);
    game_files(frame, view, state, result, width);
    download_speed(frame, view, state, result, width);
    interface_size(frame, view, result, width);
    launcher_section(frame, view, result, width);
  }
  frame.text("settings_tab", state.tab == SettingsTab::launcher ? "launcher" : "game_options");
  end_fitted_scroll();
  report_control(frame, "settings_scroll");
  return result;
}

}  // namespace launcher::gui
