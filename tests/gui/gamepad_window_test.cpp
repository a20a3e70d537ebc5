// A player's road with a gamepad alone, on a live engine and a sample
// release served on the loopback: Start installs, the D-pad and A open the
// settings, the right bumper goes to the game options, A ticks one and
// saves them, B closes the panel, and Start plays: the game starts with the
// option and the launcher closes.
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "gui/launcher_program.h"
#include "gui/navigation_screens.h"
#include "gui/screenshot_support.h"
#include "settings/settings.h"
#include "support/release_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace launcher::gui {
namespace {

namespace fs = std::filesystem;
using launcher::test::ReleaseServer;
using launcher::test::TempDir;

TEST(GamepadWindow, FromInstallThroughTheSettingsToPlayWithAGamepadAlone) {
  TempDir dir;
  ReleaseServer server;
  test::publish_sample_release(server, dir / "scratch");
  const fs::path root = dir / "root";
  // The launcher offer was answered on an earlier start.
  settings::Settings saved;
  saved.launcher_offer_dismissed = true;
  ASSERT_TRUE(settings::save_settings(settings::settings_path(root), saved));

  // The gear is the fifth control after the top bar's four links; on the
  // Game options tab the save button is six steps from the first check box.
  const std::string steps =
      "!pad:start@action=install;"
      "!pad:down@action=play;!pad:down@;!pad:down@;!pad:down@;!pad:down@;!pad:a@;"
      "!pad:rb@shown=tab_launcher;!pad:down@shown=check_characters;!pad:a@;"
      "!pad:down@;!pad:down@;!pad:down@;!pad:down@;!pad:down@;!pad:a@;"
      "!pad:b@;!pad:start@action=play";
  test::Shot shot = test::screenshot({"app", "--live", "1", "--install-dir", root.string(), "--base-url",
                                      server.base_url(), "--home", (dir / "home").string(), "--clicks", steps,
                                      "--until", "closing", "--dt", "0", "--interval", "20", "--frames", "3000"});
  ASSERT_TRUE(shot.clicked_all(steps)) << "not every step happened: " << shot.value("status.title") << " (sent "
                                       << fmt::format("{}", fmt::join(shot.per_frame("sent"), ", ")) << ") "
                                       << shot.err;
  EXPECT_EQ(shot.per_frame("sent"), (std::vector<std::string>{"Install", "Play(None)"}));
  EXPECT_FALSE(shot.per_frame("closing").empty()) << "the launcher closes once the game starts";
  // The focus went round the road as the player saw it.
  const std::vector<std::string> focus = test::focus_order(shot);
  for (const char* name : {"gear", "settings_close", "tab_game_options", "check_characters", "save_options"}) {
    EXPECT_NE(std::ranges::find(focus, name), focus.end())
        << name << " never had the focus: " << fmt::format("{}", fmt::join(focus, ", "));
  }

  // The option ticked and saved with the pad is stored and reached the game.
  EXPECT_TRUE(settings::load_settings(settings::settings_path(root)).game_options.realistic_characters);
  std::string output;
  EXPECT_TRUE(launcher::test::wait_until([&] {
    output = fs::exists(root / "game-output.log") ? launcher::test::read_file(root / "game-output.log") : "";
    return output.find("arg 2:") != std::string::npos;
  })) << "the game did not start: "
      << output;
  EXPECT_NE(output.find("arg 1: [-mmo-real-tune]\narg 2: [characters=1"), std::string::npos) << output;
}

}  // namespace
}  // namespace launcher::gui
