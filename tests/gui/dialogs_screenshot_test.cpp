// The launcher offer and the error details drawn by the real window under
// Xvfb, over fixed engine states: the modal frame (dimmed window, frame,
// shadow), the dialogs' content and what each answer does. Checked by
// positions the harness reports and by pixels, not by whole pictures.
#include <gtest/gtest.h>

#include <fstream>

#include "core/build_config.h"
#include "gui/dialogs.h"
#include "gui/screenshot_support.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace launcher::gui {
namespace {

namespace fs = std::filesystem;
using test::near;
using test::over;
using test::screenshot;
using test::Shot;

TEST(DialogsScreenshot, OfferOverTheMainScreen) {
  Shot plain = screenshot({"app", "--state", "install", "--frames", "12"});
  Shot shot = screenshot({"app", "--state", "install", "--open", "offer", "--frames", "12"});
  ASSERT_EQ(shot.value("modal"), "offer");

  // The frame: content 560 wide inside margins of 30, centred in the window.
  const ImRect dialog = shot.rect("target.dialog");
  EXPECT_FLOAT_EQ(dialog.GetWidth(), OFFER_WIDTH + 60);
  EXPECT_NEAR(dialog.GetCenter().x, 550, 1);
  EXPECT_NEAR(dialog.GetCenter().y, 340, 1);
  EXPECT_NEAR_COLOR(shot.pixel(dialog.Min.x + 12, dialog.Min.y + 12), SURFACE, 2);
  EXPECT_NEAR_COLOR(shot.pixel(dialog.Min.x, dialog.GetCenter().y), BORDER, 3);
  EXPECT_NEAR_COLOR(shot.pixel(dialog.Max.x - 1, dialog.GetCenter().y), BORDER, 3);

  // The window behind it dimmed with black at 165, and darker still in the
  // shadow just below the frame (offset 16 down).
  for (ImVec2 p : {ImVec2(40, 300), ImVec2(1050, 100), ImVec2(600, 640)}) {
    EXPECT_NEAR_COLOR(shot.pixel(p.x, p.y), over(plain.pixel(p.x, p.y), BLACK, 165), 3) << p.x << "," << p.y;
  }
  const ImVec2 below(dialog.GetCenter().x, dialog.Max.y + 8);
  const Color dimmed = over(plain.pixel(below.x, below.y), BLACK, 165);
  const Color shadowed = shot.pixel(below.x, below.y);
  EXPECT_LT(shadowed.r + shadowed.g + shadowed.b + 6, dimmed.r + dimmed.g + dimmed.b);

  // The content: the check box ticked (gold), the primary button gold, the sentence.
  const ImRect box = shot.rect("target.offer_desktop");
  EXPECT_NEAR_COLOR(shot.pixel(box.Min.x + 3, box.GetCenter().y - 6), GOLD, 3);
  EXPECT_EQ(shot.value("offer_desktop"), "1");
  const ImRect install = shot.rect("target.offer_install");
  EXPECT_NEAR_COLOR(shot.pixel(install.Min.x + 3, install.GetCenter().y), GOLD, 3);
  EXPECT_FLOAT_EQ(install.GetHeight(), 38);
  // "Not now" beside it, 12 apart, centred on the same row.
  const ImRect not_now = shot.rect("target.offer_not_now");
  EXPECT_NEAR(not_now.Min.x - install.Max.x, 12, 0.5);
  EXPECT_NEAR(not_now.GetCenter().y, install.GetCenter().y, 0.5);
  // The harness is the running launcher here.
  EXPECT_EQ(shot.value("text.offer_text"),
            offer_text(fs::canonical(SCREENSHOT_BINARY), fs::path(shot.value("install_root"))));
}

TEST(DialogsScreenshot, EachAnswerClosesTheOfferOnceExceptInstallInAPreview) {
  struct Case {
    const char* steps;
    const char* modal;  // after the answer
    const char* desktop;
  };
  const Case cases[] = {
      {"offer_not_now@", "", "1"},
      {"!key:escape@", "", "1"},
      {"!at:60,60@", "", "1"},  // outside the frame
      {"!at:560,300@", "offer", "1"},  // inside it, on nothing
      // Without an engine nothing is sent, and a forced offer stays open.
      {"offer_install@", "offer", "1"},
      {"offer_desktop@", "offer", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    Shot shot = screenshot({"app", "--state", "install", "--open", "offer", "--frames", "16", "--clicks", c.steps});
    EXPECT_TRUE(shot.clicked_all(c.steps)) << "not done";
    EXPECT_EQ(shot.value("modal"), c.modal);
    EXPECT_EQ(shot.value("offer_desktop"), c.desktop);
    // Answered (but not a click inside or the check box): stored in memory;
    // without an engine nothing is written.
    const bool answered = std::string_view(c.steps).find("desktop") == std::string_view::npos &&
                          std::string_view(c.steps) != "!at:560,300@";
    EXPECT_EQ(shot.value("launcher_offer_dismissed"), answered ? "1" : "0");
    for (const auto& [key, value] : shot.report) EXPECT_FALSE(key.starts_with("sent.")) << key << "=" << value;
  }
}

TEST(DialogsScreenshot, DetailsShowTheFailureAndCopyTheReport) {
  Shot shot = screenshot({"app", "--state", "error", "--open", "details", "--frames", "14"});
  ASSERT_EQ(shot.value("modal"), "details");
  const ImRect dialog = shot.rect("target.dialog");
  EXPECT_FLOAT_EQ(dialog.GetWidth(), DETAILS_WIDTH + 60);
  EXPECT_NEAR(dialog.GetCenter().y, 340, 1);
  // The header's close button at the content's right edge, 34 square.
  const ImRect close = shot.rect("target.details_close");
  EXPECT_FLOAT_EQ(close.Max.x, dialog.Max.x - 30);
  EXPECT_FLOAT_EQ(close.GetWidth(), 34);
  // The details box: ink with its border, the monospace details in it.
  const ImRect box = shot.rect("target.details_box");
  EXPECT_FLOAT_EQ(box.GetWidth(), DETAILS_WIDTH);
  EXPECT_NEAR_COLOR(shot.pixel(box.Min.x + 4, box.Min.y + 4), INK, 2);
  EXPECT_NEAR_COLOR(shot.pixel(box.Min.x, box.GetCenter().y), BORDER, 3);
  EXPECT_TRUE(shot.has_color(ImRect({box.Min.x + 12, box.GetCenter().y}, {box.Min.x + 200, box.GetCenter().y + 1}), PARCHMENT, 40));
  EXPECT_EQ(shot.value("text.details_log"), "Log: " + (fs::path(shot.value("install_root")) / "launcher.log").string());
  EXPECT_EQ(shot.value("details_copied"), "0");
  const ImRect copy = shot.rect("target.details_copy");
  EXPECT_NEAR_COLOR(shot.pixel(copy.Min.x + 3, copy.GetCenter().y), GOLD, 3);

  // "Copy details" twice: the report on the clipboard, the caption "Copied".
  Shot copied = screenshot(
      {"app", "--state", "error", "--open", "details", "--frames", "20", "--clicks", "details_copy@;details_copy@"});
  EXPECT_EQ(copied.value("details_copied"), "1");
  EXPECT_EQ(copied.value("clipboard"),
            "DunMarrow launcher v3 on linux\\nCouldn't update to DunMarrow 0.13.0\\nThe download was damaged on the way, "
            "so it was thrown away. Please try again.\\nSHA-256 checksum mismatch");
  // "Copied" is the narrower caption.
  EXPECT_LT(copied.rect("target.details_copy").GetWidth(), copy.GetWidth());
}

TEST(DialogsScreenshot, DetailsCloseAndReopenAndFollowTheFailure) {
  struct Case {
    const char* steps;
    const char* modal;
    const char* copied;
  };
  const Case cases[] = {
      {"details_copy@;!key:escape@", "", "1"},
      {"details_copy@;details_close@", "", "1"},
      {"details_copy@;!at:40,40@", "", "1"},
      // Opening again shows "Copy details" again.
      {"details_copy@;!key:escape@;!open:details@", "details", "0"},
      // The failure cleared: the dialog goes on the next frame and does not come back.
      {"!state:play@", "", "0"},
      {"!state:play@;!open:details@", "", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    Shot shot = screenshot({"app", "--state", "error", "--open", "details", "--frames", "24", "--clicks", c.steps});
    EXPECT_TRUE(shot.clicked_all(c.steps));
    EXPECT_EQ(shot.value("modal"), c.modal);
    EXPECT_EQ(shot.value("details_copied"), c.copied);
  }
}

TEST(DialogsScreenshot, OpenLogAndReportOnDiscordUseTheDesktopOpener) {
  const std::string clicks = "details_open_log@;details_report@";
  Shot shot = screenshot({"app", "--state", "error", "--open", "details", "--frames", "200", "--until", "clicked",
                          "--clicks", clicks});
  ASSERT_TRUE(shot.clicked_all(clicks));
  EXPECT_EQ(shot.per_frame("opened"), (std::vector<std::string>{
                                          (fs::path(shot.value("install_root")) / "launcher.log").string(),
                                          std::string(COMMUNITY_CHAT_URL)}));
  // Neither closes the dialog.
  EXPECT_EQ(shot.value("modal"), "details");
}

}  // namespace
}  // namespace launcher::gui
