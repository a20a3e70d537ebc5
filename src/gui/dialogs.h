// The dialogs over the main screen: the common modal frame and its header,
// the launcher offer of a first start, and the error details behind the
// status block's "Details" link. The settings panel uses the same frame
// (gui/options). Dialogs only read the frame's snapshot and the window's own
// flags; what the player did comes back as a result for LauncherApp to carry
// out.
//
// The rules deciding what a dialog shows are plain functions of their
// inputs, apart from the drawing, so tests check them without a window.
// Drawing runs on the window thread inside a frame, like all of ImGui.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/state.h"

namespace launcher::gui {

struct Frame;

// The window's dialog flags, kept across frames.
struct DialogFlags {
  bool show_settings = false;
  bool show_error_details = false;
  bool details_copied = false;  // the copy button reads "Copied"
  bool offer_dismissed = false;  // the launcher offer was answered in this run
  bool offer_desktop_shortcut = true;
  bool force_offer = false;  // show the offer whatever the engine does (previews)
};

// ---- Rules -------------------------------------------------------------

// What decides the launcher offer besides the snapshot.
struct OfferInputs {
  bool settings_open = false;
  bool live = false;  // an engine runs
  bool force_offer = false;
  bool offer_dismissed = false;
  bool setting_dismissed = false;  // the stored launcher_offer_dismissed
};

// Whether the launcher offer shows this frame: forced, or an idle live
// engine not yet answered, with the launcher not yet the installed copy. Never
// over the settings panel.
bool offer_shown(const OfferInputs& inputs, const engine::EngineState& snapshot);

// The offer's sentence: where the launcher runs from (the running
// executable's folder, or "this folder"), where it goes and which menu gets it.
std::string offer_text(const std::optional<std::filesystem::path>& executable,
                       const std::filesystem::path& install_root);

// The text "Copy details" puts on the clipboard: the launcher's version and
// platform, then the failure's title, explanation and details, a line each.
std::string error_report(const engine::Failure& failure);

// ---- Drawing -----------------------------------------------------------

// Dialog content widths.
inline constexpr float OFFER_WIDTH = 560;
inline constexpr float DETAILS_WIDTH = 620;

// The modal dialog `id` ("offer", "details", "settings"): the window dimmed
// behind it, the frame centred in the window with `content` inside, `width`
// wide. Drawn while `shown`; a frame that does not show it closes it. Returns
// whether the player asked to close it: Escape, or a click outside the frame
// (neither while a drop-down of the dialog is open; a field being edited
// keeps what was typed in it).
// With `most_content_height`, the tallest its content can be in the window
// as it is now, a dialog that changes height while open (another tab, a line that
// comes or goes) keeps its top edge where it was while it fits in the
// window, never above where its tallest form would stand centred.
bool modal(const char* id, bool shown, float width, const std::function<void()>& content,
           std::optional<float> most_content_height = std::nullopt);

// A dialog's header across `width`: the caption over the serif title on the
// left, the close button on the right. Returns whether the close button was
// clicked.
bool dialog_header(std::string_view caption, std::string_view title, float width);

struct OfferResult {
  bool install = false;  // "Install launcher"
  bool dismiss = false;  // "Not now", Escape or a click outside
};
// The launcher offer while `shown`; its check box toggles `desktop_shortcut`.
OfferResult draw_offer(const Frame& frame, bool shown, std::string_view text, bool& desktop_shortcut);

struct DetailsResult {
  bool copy = false;
  bool open_log = false;
  bool report = false;  // "Report on Discord"
  bool close = false;
};
// The error details of `failure` while it is given; `log_path` is shown
// under the details box.
DetailsResult draw_error_details(const Frame& frame, const engine::Failure* failure, bool copied,
                                 std::string_view log_path);

}  // namespace launcher::gui
