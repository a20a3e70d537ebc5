// The dialogs' rules without a window: when the launcher offer shows, its
// sentence, and the report "Copy details" puts on the clipboard.
#include "gui/dialogs.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/temp_dir.h"

namespace launcher::gui {
namespace {

namespace e = launcher::engine;
namespace fs = std::filesystem;

// An idle engine after its first check, on a first start from a downloads folder.
e::EngineState idle_state() {
  e::EngineState s;
  // A set task hides the offer, so the base state must hold none, or the rows that expect the
  // offer would fail.
  s.task.reset();
  s.update_check.kind = e::UpdateCheck::Kind::available;
  return s;
}

TEST(Dialogs, LauncherOfferShowsOnlyOverAnIdleLiveEngineNotYetAnswered) {
  // Only two inputs are named; the force and dismissed flags keep their defaults, which must be
  // false for the first row to hold.
  const OfferInputs shown{.settings_open = false, .live = true};
  struct Case {
    const char* what;
    // Edits the inputs and the state in place, so a row states only how it departs from the idle
    // base.
    std::function<void(OfferInputs&, e::EngineState&)> change;
    bool shown;
  };
  const Case cases[] = {
      {"first start, idle", [](OfferInputs&, e::EngineState&) {}, true},
      {"settings panel open", [](OfferInputs& in, e::EngineState&) { in.settings_open = true; }, false},
      {"settings open even when forced",
       [](OfferInputs& in, e::EngineState&) {
         // The open panel wins over force_offer, which otherwise overrides the checks, as the
         // forced row below shows.
         in.settings_open = true;
         in.force_offer = true;
       },
       false},
      {"no engine", [](OfferInputs& in, e::EngineState&) { in.live = false; }, false},
      {"forced without an engine",
       [](OfferInputs& in, e::EngineState& s) {
         in.live = false;
         in.force_offer = true;
         // Two reasons to hide are set at once, no live engine and a running task, and forcing
         // must beat both.
         s.task = e::Task{};  // whatever the state
       },
       true},
      {"answered in this run", [](OfferInputs& in, e::EngineState&) { in.offer_dismissed = true; }, false},
      {"answered before (stored)", [](OfferInputs& in, e::EngineState&) { in.setting_dismissed = true; }, false},
      {"already the installed copy", [](OfferInputs&, e::EngineState& s) { s.running_installed = true; }, false},
      {"a task runs",
       [](OfferInputs&, e::EngineState& s) {
         s.task = e::Task{};
         // The kind is set explicitly to tell this row from the one for the first check, which
         // uses a default Task; either hides the offer.
         s.task->kind = e::TaskKind::install;
       },
       false},
      {"the first check still runs", [](OfferInputs&, e::EngineState& s) { s.task = e::Task{}; }, false},
      {"another launcher holds the lock", [](OfferInputs&, e::EngineState& s) { s.fatal = "open"; }, false},
      {"closing for a hand-over", [](OfferInputs&, e::EngineState& s) { s.exit_requested = true; }, false},
      {"the game starts", [](OfferInputs&, e::EngineState& s) { s.game_status = e::GameStatus::starting; }, false},
      {"the game runs", [](OfferInputs&, e::EngineState& s) { s.game_status = e::GameStatus::running; }, false},
      {"a failure is shown (still idle)",
       [](OfferInputs&, e::EngineState& s) { s.failure = e::Failure{"t", "e", "d", std::nullopt}; }, true},
  };
  for (const Case& c : cases) {
    // Fresh copies for each row keep one row's change from leaking into the next.
    OfferInputs in = shown;
    e::EngineState s = idle_state();
    c.change(in, s);
    EXPECT_EQ(offer_shown(in, s), c.shown) << c.what;
  }
}

// Builds a real folder and a symlink to it, so the same root can be reached by two paths and the
// sentence must name the resolved one.
TEST(Dialogs, OfferSentenceNamesWhereTheLauncherRunsAndWhereItGoes) {
  test::TempDir dir;
  fs::create_directories(dir / "real" / "root");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // The expected path is canonical too, because the temporary directory may itself lie behind a
  // symlink; comparing with the plain path would then fail.
  const fs::path real_root = fs::canonical(dir / "real" / "root");
  // Holds the fixed wording once, so the rows differ only in the two places named. Any change to
  // the sentence in offer_text must be repeated here word for word.
  auto sentence = [](const std::string& from, const std::string& to) {
    return "The launcher is running from " + from + ". Install it into " + to +
           " and add DunMarrow to the applications menu, so you can start the game from there. The launcher keeps "
           "itself and the game up to date.";
  };
  struct Case {
    std::optional<fs::path> executable;
    fs::path root;
    std::string expected;
  };
  // The executable paths need not exist, since only their parent folder is named. A bare file name
  // has an empty parent and so reads like an unknown executable. The last root is never created,
  // so resolving it must fall back to the given path instead of failing the call.
  const Case cases[] = {
      // The root in its canonical form: the link resolved.
      {fs::path("/home/p/Downloads/dunmarrow-launcher"), dir / "link" / "root",
       sentence("/home/p/Downloads", real_root.string())},
      // Unknown executable, or one without a folder: "this folder".
      {std::nullopt, real_root, sentence("this folder", real_root.string())},
      {fs::path("dunmarrow-launcher"), real_root, sentence("this folder", real_root.string())},
      // A root that cannot be resolved (missing) is named as given.
      {fs::path("/opt/x/launcher"), dir / "missing" / "root",
       sentence("/opt/x", (dir / "missing" / "root").string())},
  };
  for (const Case& c : cases) EXPECT_EQ(offer_text(c.executable, c.root), c.expected);
}

// The parts are joined by single newlines with none at the end. The details are copied whole,
// including their own line break, and the empty fourth member of the failure leaves no trace in
// the report.
TEST(Dialogs, ErrorReportIsVersionPlatformTitleExplanationAndDetails) {
  const e::Failure failure{"Couldn't update to DunMarrow 0.13.0",
                           "The download was damaged on the way, so it was thrown away. Please try again.",
                           "downloading Dunmarrow-Linux.tar.gz: SHA-256 checksum mismatch\nsecond line", std::nullopt};
  EXPECT_EQ(error_report(failure),
            "DunMarrow launcher v3 on linux\n"
            "Couldn't update to DunMarrow 0.13.0\n"
            "The download was damaged on the way, so it was thrown away. Please try again.\n"
            "downloading Dunmarrow-Linux.tar.gz: SHA-256 checksum mismatch\nsecond line");
}

}  // namespace
}  // namespace launcher::gui
