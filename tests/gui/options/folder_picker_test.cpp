// "Browse…": the system's folder dialog on its own thread, answered through
// the picker the window polls each frame. The dialogs are shell scripts
// standing in for zenity and kdialog on a PATH of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "core/log.h"
#include "gui/options/settings_panel.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "system/spawn_posix.h"

namespace launcher::gui {
namespace {

namespace fs = std::filesystem;
using launcher::test::ScopedEnv;
using launcher::test::TempDir;

// A dialog tool that records its arguments, waits until `gate` exists (when
// given: the player still choosing), prints `output` and exits with `code`.
void write_tool(const fs::path& folder, const std::string& name, const std::string& output, int code,
                const std::optional<fs::path>& gate = std::nullopt) {
  std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (folder / (name + ".args")).string() + "'\n";
  if (gate) {
    // The test's PATH holds the stand-ins alone: sleep is called by its full path, found beforehand.
    static const std::string sleep = system::detail::find_on_path("sleep").value_or("sleep").string();
    script += "while [ ! -e '" + gate->string() + "' ]; do '" + sleep + "' 0.02; done\n";
  }
  script += "printf '" + output + "'\nexit " + std::to_string(code) + "\n";
  launcher::test::write_file(folder / name, script);
  fs::permissions(folder / name, fs::perms::owner_all);
}

// Polls like the window does, once per "frame", until the answer arrives.
std::optional<std::optional<fs::path>> answer_of(FolderPicker& picker) {
  std::optional<std::optional<fs::path>> answer;
  launcher::test::wait_until([&] { return (answer = picker.poll()).has_value(); });
  return answer;
}

TEST(FolderPicker, AnswersWithTheChosenFolderOrNone) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path().string());
  ScopedEnv display("DISPLAY", ":99");
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  struct Case {
    std::string tool;  // empty: neither zenity nor kdialog is installed
    int code;
    std::optional<fs::path> chosen;
  };
  const Case cases[] = {
      {"zenity", 0, fs::path("/home/p/My Games")},
      {"zenity", 1, std::nullopt},  // cancelled
      {"kdialog", 0, fs::path("/home/p/My Games")},
      {"kdialog", 1, std::nullopt},
      {"", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + std::to_string(c.code));
    for (const char* name : {"zenity", "kdialog"}) fs::remove(dir / name);
    if (!c.tool.empty()) write_tool(dir.path(), c.tool, "/home/p/My Games\\n", c.code);
    launcher::test::LogCapture log;
    FolderPicker picker;
    std::atomic<int> wakes = 0;
    picker.start([&] { ++wakes; });
    EXPECT_TRUE(picker.running());
    std::optional<std::optional<fs::path>> answer = answer_of(picker);
    ASSERT_TRUE(answer) << "no answer";
    EXPECT_EQ(*answer, c.chosen);
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_FALSE(picker.running());
    EXPECT_FALSE(picker.poll()) << "one answer only";
    // No dialog at all is not an error to show: nothing at Error in the log.
    for (const auto& line : log.lines()) EXPECT_NE(line.level, log::Level::error) << line.message;
  }
}

TEST(FolderPicker, AnOpenDialogIsWaitedForWithoutBlocking) {
  TempDir dir;
  const fs::path gate = dir / "chosen";
  write_tool(dir.path(), "zenity", "/srv/games\\n", 0, gate);
  ScopedEnv path("PATH", dir.path().string());
  ScopedEnv display("DISPLAY", ":99");
  FolderPicker picker;
  picker.start({});
  // While the player looks at the dialog, frames go on: no answer, still running.
  for (int frame = 0; frame < 5; ++frame) EXPECT_FALSE(picker.poll());
  EXPECT_TRUE(picker.running());
  picker.start({});  // "Browse…" is disabled meanwhile; a second start changes nothing
  // The arguments as the dialog got them (written once it has started).
  const std::string expected = "--file-selection\n--directory\n--title=Install DunMarrow in\n";
  std::string args;
  EXPECT_TRUE(launcher::test::wait_until([&] {
    args = fs::exists(dir / "zenity.args") ? launcher::test::read_file(dir / "zenity.args") : "";
    return args == expected;
  })) << args;
  launcher::test::write_file(gate, "");
  std::optional<std::optional<fs::path>> answer = answer_of(picker);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, fs::path("/srv/games"));
}

}  // namespace
}  // namespace launcher::gui
