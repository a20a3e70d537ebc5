// What the action bar's status block says about the engine: a title, the
// task's progress or a sentence, a detail and the links the player can
// follow. Built every frame from the snapshot alone, so the block always
// matches what the engine published. Pure: tests build views without a window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/state.h"
#include "gui/theme/palette.h"
#include "gui/widgets/widgets.h"

namespace launcher::gui {

// The path as shown to the player: its text without a leading "\\?\".
std::string display_path(const std::filesystem::path& path);

// The links of the status block.
namespace status_action {
// A command sent after the failure is put away ("Try again", "Check again").
struct Run {
  engine::Command command;
  std::string caption;
  bool operator==(const Run&) const = default;
};
struct Cancel {  // pauses the running download or check
  bool operator==(const Cancel&) const = default;
};
struct PlayAnyway {  // plays the installed version instead of updating first
  std::string version;
  bool operator==(const PlayAnyway&) const = default;
};
struct Details {  // the error-details dialog
  bool operator==(const Details&) const = default;
};
struct OpenLog {  // launcher.log with the desktop's opener
  bool operator==(const OpenLog&) const = default;
};
struct ChangeFolder {  // the settings panel, where the install folder is chosen
  bool operator==(const ChangeFolder&) const = default;
};
struct Dismiss {  // puts the failure away
  bool operator==(const Dismiss&) const = default;
};
}  // namespace status_action

using StatusAction =
    std::variant<status_action::Run, status_action::Cancel, status_action::PlayAnyway, status_action::Details,
                 status_action::OpenLog, status_action::ChangeFolder, status_action::Dismiss>;

// The link's text: "Try again", "Cancel", "Play 0.12.0 anyway", "Details", …
std::string action_caption(const StatusAction& action);

struct StatusView {
  std::string title;  // drawn as a caption
  Color title_color = GOLD;
  std::optional<std::string> percent;  // "52%", right-aligned on the title row
  // A sentence in large type, or a progress bar (no fraction: indeterminate).
  std::variant<std::monostate, std::string, Progress> line;
  std::optional<std::string> detail;  // small muted sentence
  std::vector<StatusAction> actions;  // links after the detail
};

// The first situation of the snapshot that matches, from a refused instance
// lock down to the task being carried out.
StatusView status_view(const engine::EngineState& state);

// "{done} of {total}", then "{speed}/s" and "{eta} left" when known, joined by "  ·  ".
std::string progress_text(const engine::Task& task);
// The speed and the time left, each after "  ·  ", as far as they are known.
std::string rate_text(const engine::Task& task);

}  // namespace launcher::gui
