// The settings panel, drawn inside the "settings" dialog: the "Launcher" tab
// (install location, what happens when the game starts, the game files and
// the launcher's own installation) and the "Game options" tab (the optional
// looks of the game and the extra launch arguments, checked while the player
// types). Its state lives in LauncherApp between openings; what the player
// did comes back as a result for LauncherApp to carry out, since moving the
// install location replaces the engine.
//
// The rules (hints, sentences, the save of the game options, the choice of a
// new install folder) are plain functions, apart from the drawing.
// Everything runs on the window thread except the folder picker's own thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "engine/state.h"
#include "gui/theme/palette.h"
#include "settings/game_options.h"
#include "settings/settings.h"

namespace launcher::gui {

struct Frame;

inline constexpr float SETTINGS_WIDTH = 640;
inline constexpr std::string_view FOLDER_PICKER_TITLE = "Install DunMarrow in";

// The system's folder dialog, run on a short-lived thread of its own so that
// no frame waits for the player; the window polls for the answer each frame.
class FolderPicker {
 public:
  // Opens the dialog; `wake` is called (from the picker's thread) once the
  // answer is in. Does nothing while a dialog is already open.
  void start(std::function<void()> wake);
  bool running() const { return answer_.valid(); }
  // The answer once it has arrived: the chosen folder, or none when the
  // player cancelled or no dialog could be shown. The picker is idle again
  // afterwards. Nothing while the dialog is still open.
  std::optional<std::optional<std::filesystem::path>> poll();

 private:
  std::future<std::optional<std::filesystem::path>> answer_;
};

enum class SettingsTab : std::uint8_t { launcher, game_options };

// How the panel is laid out: with its two tabs; with the option rows in two
// framed columns ("settings-cards"); or everything on one page without tabs
// ("settings-inline").
enum class SettingsLayout : std::uint8_t { tabs, cards, single_page };

// The game-options page's edits: the options the widgets change, whether
// they were saved and not edited since, and the message under the field.
struct OptionsEditor {
  settings::GameOptions edited;
  bool saved = false;
  std::optional<std::string> message;  // a refused save

  // After the widgets had their frame: an edit clears the saved mark and the message.
  void changed_from(const settings::GameOptions& before);
  void restore_defaults();
};

struct SettingsPanelState {
  SettingsTab tab = SettingsTab::launcher;
  SettingsLayout layout = SettingsLayout::tabs;
  OptionsEditor options;
  std::string install_text;  // the install-location field
  std::optional<std::string> install_error;
  FolderPicker folder_picker;
  // The download speed row: "Limit to" chosen, the field's text, its refusal.
  bool limit_chosen = false;
  std::string limit_text;
  std::optional<std::string> limit_error;
  bool confirm_uninstall = false;
  // The header above the scroll area, measured as drawn: with the scroll
  // area's most it gives the panel's tallest content.
  float header_height = 0;
  bool focus_tab = false;  // the shown tab's button takes the focus when next drawn
};

// ---- Rules -------------------------------------------------------------

// The bumpers of a gamepad: the tab `step` away from the one shown (none past
// either end), its button given the focus. Nothing in the one-page layout.
void step_settings_tab(SettingsPanelState& state, int step);

// What the panel knows of the window and the engine this frame.
struct PanelFacts {
  bool can_act = false;  // a live engine, or a preview
  bool busy = false;     // a task runs, or the game is not idle
  bool installed = false;
  bool install_dir_given = false;  // --install-dir fixed the folder for this run
};

bool install_location_editable(const PanelFacts& facts);
// The one hint under the install-location field: the first that applies.
std::string_view install_location_hint(const PanelFacts& facts);
// Whether "Use this folder" is offered for the field's text.
bool use_folder_offered(bool editable, std::string_view install_text, const std::filesystem::path& install_root);

// The sentence under the game files after a verify or repair, and its colour.
struct VerifySentence {
  std::string text;
  Color color;
};
VerifySentence verify_sentence(const engine::VerifyReport& report);

enum class OptionsStatus : std::uint8_t { none, saved, unsaved };
// The status beside "Save game options".
OptionsStatus options_status(const OptionsEditor& editor, const settings::GameOptions& stored);
std::string_view options_status_text(OptionsStatus status);

// Saves the game options being edited: checks the arguments they make with
// `passthrough`, writes the stored settings with the edited options through
// `save` (none in a preview: nothing is written) and, when that worked, makes
// them the stored ones. A refusal or a failed save becomes the editor's
// message and leaves `stored` as it was. Returns whether the options were stored.
bool save_game_options(OptionsEditor& editor, settings::Settings& stored, std::span<const std::string> passthrough,
                       const std::function<Status(const settings::Settings&)>& save);

// What the download speed row makes of the stored limit once the player
// chose or typed: the limit to store (an inner none lifts it), none when it
// stays; and the refusal of a text that is no speed the launcher takes.
struct SpeedLimitEdit {
  std::optional<std::optional<double>> store;
  std::optional<std::string> refusal;
};
SpeedLimitEdit edit_speed_limit(bool limit_chosen, std::string_view text, std::optional<double> stored);

// The install root a typed folder makes, and what to store for it.
struct FolderChoice {
  std::filesystem::path root;                       // prepared, absolute
  std::optional<std::filesystem::path> install_dir;  // none when it is the default root
};
// Prepares the folder in `install_text` (trimmed) as an install root;
// `default_root` is stored as none. The error is the refusal to show.
Result<FolderChoice> choose_install_folder(std::string_view install_text,
                                           const std::filesystem::path& default_root);

// "Launcher v3  ·  /path/to/launcher", or without the path when unknown.
std::string launcher_line(const std::optional<std::filesystem::path>& executable);
// The fonts' credit, as their licence asks.
std::string_view font_credit();

// ---- Drawing -----------------------------------------------------------

// What the panel reads besides its own state.
struct SettingsPanelView {
  PanelFacts facts;
  std::filesystem::path install_root;
  const settings::Settings* stored = nullptr;
  std::span<const std::string> game_args;  // pass-through arguments for the game
  std::optional<std::filesystem::path> executable;
  // The interface size the window can show, in percent: the stored one, or
  // less on a screen too small for the window at that size.
  std::uint32_t interface_in_use = 100;
};

struct SettingsPanelResult {
  bool close = false;                   // the header's close button
  std::optional<engine::Command> send;  // Verify, Repair or Uninstall
  bool browse = false;
  bool use_folder = false;
  std::optional<bool> close_on_launch;  // a new choice
  std::optional<std::optional<double>> download_limit;  // a new limit in MB/s; an inner none: no limit
  std::optional<std::uint32_t> interface_size;  // a new "Text and interface size", in percent
  bool save_options = false;
  bool open_game_folder = false;
  bool open_log = false;
  bool install_launcher = false;  // bring the launcher offer back
};

// The height of the scroll area the panel's content lives in, in a window
// `window_height` tall.
float settings_scroll_height(float window_height);

// The panel's content for one frame inside the "settings" dialog.
SettingsPanelResult draw_settings_panel(const Frame& frame, const SettingsPanelView& view, SettingsPanelState& state);

}  // namespace launcher::gui
