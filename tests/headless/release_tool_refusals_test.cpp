// What the release maker refuses: each refusal exits non-zero with a message
// that names the value or file at fault and the rule, before anything is
// written, and leaves the release folder exactly as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/build_config.h"
#include "install/archive.h"
#include "release_tool.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace launcher::headless {
namespace {

class ReleaseToolRefusals : public ::testing::Test {
 protected:
  fs::path game() const { return tmp_ / "game"; }
  fs::path out() const { return tmp_ / "out"; }
  // The arguments of a good release of version 1.2 from the game folder into out.
  std::vector<std::string> release_args(std::vector<std::string> more = {}) const {
    std::vector<std::string> args{"--game",    game().string(), "--out",  out().string(),
                                  "--version", "1.2",           "--date", "2025-03-07"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // A release published into out before the refused run.
  void publish(const std::string& version, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--game", game().string(), "--out", out().string(), "--version", version};
    args.insert(args.end(), more.begin(), more.end());
    ToolRun run = make_release(tmp_.path(), args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  void encrypted_key(const fs::path& to) {
    fs::create_directories(to.parent_path());
    test::ChildResult made = test::run_child("/usr/bin/openssl", {"openssl", "pkey", "-in", RELEASE_KEY_A, "-aes256",
                                                                  "-passout", "pass:right horse", "-out", to.string()});
    ASSERT_TRUE(made.exit && made.exit->code == 0) << made.err;
  }
  test::TempDir tmp_;
};

TEST_F(ReleaseToolRefusals, EveryRefusalNamesTheFaultAndLeavesTheFolderAsItWas) {
  const fs::path other = tmp_ / "other";
  const std::string n = std::to_string(LAUNCHER_VERSION);
  const std::string next = std::to_string(LAUNCHER_VERSION + 1);
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::vector<std::string> args;
    std::string message;  // after "dunmarrow-make-release: "
    std::map<std::string, std::optional<std::string>> env = {};
  };
  const std::vector<Case> cases = {
      // The command line, value by value.
      {"version",
       {},
       release_args({"--version", "1.4-beta"}),
       "--version \"1.4-beta\": digits separated by dots, like 1.4.0"},
      {"trailing dot",
       {},
       release_args({"--version", "1.2."}),
       "--version \"1.2.\": digits separated by dots, like 1.4.0"},
      {"short date",
       {},
       release_args({"--date", "2025-3-7"}),
       "--date \"2025-3-7\": a real date written YYYY-MM-DD, like 2025-03-07"},
      {"no expiry days",
       {},
       release_args({"--expires-in", "0"}),
       "--expires-in \"0\": a number of days from 1 to 3650"},
      {"no releases to keep",
       {},
       release_args({"--prune-packs", "0"}),
       "--prune-packs \"0\": a number of releases from 1 to 10000"},
      {"pruning a store it does not publish to",
       {},
       release_args({"--prune-packs", "2", "--no-chunks"}),
       "--prune-packs and --no-chunks cannot be given together"},
      {"damaged list of releases",
       [&] {
         publish("1.0");
         test::write_file(out() / "chunks" / "releases.txt", "1 1.0 linux not-a-digest 56\n");
       },
       release_args(),
       (out() / "chunks" / "releases.txt").string() +
           " line 1 is not \"SERIAL VERSION PLATFORM ROOT_SHA256 ROOT_SIZE\": \"1 1.0 linux not-a-digest 56\"; mend or "
           "remove the line"},
      {"no such day",
       {},
       release_args({"--date", "2025-02-29"}),
       "--date \"2025-02-29\": a real date written YYYY-MM-DD, like 2025-03-07"},
      {"launcher 0",
       {},
       release_args({"--launcher", "0"}),
       "--launcher \"0\": a launcher version, a whole number from 1 to 4294967295"},
      {"platform", {}, release_args({"--platform", "macos"}), "--platform \"macos\": linux or windows"},
      {"game platform",
       {},
       {"--game", "macos=" + game().string(), "--out", out().string(), "--version", "1"},
       "--game \"macos=" + game().string() + "\": the platform is linux or windows"},
      {"platform without its folder",
       {},
       {"--game", "linux=" + game().string(), "--platform", "windows", "--out", out().string(), "--version", "1"},
       "--platform \"windows\": no --game windows=DIR is given for it"},
      {"launcher file platform",
       {},
       release_args({"--launcher-file", "macos=" + game().string() + "/Dunmarrow.exe"}),
       "--launcher-file \"macos=" + game().string() + "/Dunmarrow.exe\": the platform is linux or windows"},
      {"source date",
       {},
       release_args(),
       "SOURCE_DATE_EPOCH \"yesterday\": a count of seconds since 1970-01-01 00:00:00 UTC",
       {{"SOURCE_DATE_EPOCH", "yesterday"}}},
      {"news missing", {}, release_args({"--news", "missing.json"}), "reading missing.json: "},

      // Launcher files: a program of its platform reporting the launcher version.
      {"launcher missing",
       {},
       release_args({"--launcher-file", "linux=missing"}),
       "--launcher-file \"linux=missing\": not a file"},
      {"text as Linux launcher", [&] { test::write_file(other / "launcher", "#!/bin/sh\necho " + n + "\n"); },
       release_args({"--launcher-file", "linux=" + (other / "launcher").string()}),
       "--launcher-file \"linux=" + (other / "launcher").string() + "\": not a Linux program (an ELF file)"},
      {"text as Windows launcher", [&] { test::write_file(other / "launcher.exe", "MZ six"); },
       release_args({"--launcher-file", "windows=" + (other / "launcher.exe").string()}),
       "--launcher-file \"windows=" + (other / "launcher.exe").string() + "\": not a Windows program (a PE file)"},
      {"Linux launcher of another version",
       {},
       release_args({"--launcher", next, "--launcher-file", std::string("linux=") + DUNMARROW_LAUNCHER}),
       std::string("--launcher-file \"linux=") + DUNMARROW_LAUNCHER + "\": it is launcher version " + n + ", not " +
           next},
      {"Windows launcher of another version",
       [&] {
         test::write_file(other / "old.exe", pe_with_version({2, 0, 0, 0}));
       },
       release_args({"--launcher", "3", "--launcher-file", "windows=" + (other / "old.exe").string()}),
       "--launcher-file \"windows=" + (other / "old.exe").string() +
           "\": its version resource says 2.0.0.0, not launcher version 3 (3.0.0.0)"},
      {"launcher over 64 MiB",
       [&] {
         test::write_file(other / "huge", "");
         fs::resize_file(other / "huge", 67108865);
       },
       release_args({"--launcher-file", "linux=" + (other / "huge").string()}),
       "--launcher-file \"linux=" + (other / "huge").string() +
           "\": 67108865 bytes; a launcher file is 1 to 67108864 bytes (64 MiB)"},

      // Folders that overlap.
      {"out is the game",
       {},
       {"--game", game().string(), "--out", game().string(), "--version", "1"},
       "--out \"" + game().string() + "\" is the same folder as --game \"" + game().string() +
           "\": the release would pack the previous one into itself"},
      {"out inside the game",
       {},
       {"--game", game().string(), "--out", (game() / "release").string(), "--version", "1"},
       "--out \"" + (game() / "release").string() + "\" is inside --game \"" + game().string() +
           "\": the release would pack the previous one into itself"},
      {"game inside out",
       [&] { write_game(out() / "game"); },
       {"--game", (out() / "game").string(), "--out", out().string(), "--version", "1"},
       "--game \"" + (out() / "game").string() + "\" is inside --out \"" + out().string() +
           "\": the game folder would be published as it is"},

      // Private keys in the release folder.
      {"key inside out", [&] { test::write_file(out() / "release.key", test::read_file(RELEASE_KEY_A)); },
       release_args({"--sign", (out() / "release.key").string()}),
       "--sign \"" + (out() / "release.key").string() + "\" is inside --out \"" + out().string() +
           "\": it would be published with the release"},
      {"a private key left in out",
       [&] {
         publish("1.1");
         test::write_file(out() / "keys" / "old.pem", test::read_file(RELEASE_KEY_B));
       },
       release_args({"--sign", RELEASE_KEY_A}),
       out().string() + " holds what looks like a private key (keys/old.pem); it would be published with the "
                        "release. Move it out of the release folder"},

      // Keys that cannot sign.
      {"wrong pass phrase",
       [&] {
         encrypted_key(other / "enc.pem");
         test::write_file(other / "pass", "wrong horse\n");
       },
       release_args({"--sign", (other / "enc.pem").string(), "--sign-pass-file", (other / "pass").string()}),
       "reading the release key " + (other / "enc.pem").string() + ": wrong pass phrase"},
      {"encrypted key without a pass phrase", [&] { encrypted_key(other / "enc.pem"); },
       release_args({"--sign", (other / "enc.pem").string()}),
       "reading the release key " + (other / "enc.pem").string() +
           ": the key is encrypted and there is no terminal to ask for its pass phrase; give it with "
           "--sign-pass-file FILE"},

      // Patch notes the launcher would not show.
      {"news as a list", [&] { test::write_file(other / "news.json", "[]"); },
       release_args({"--news", (other / "news.json").string()}),
       "--news \"" + (other / "news.json").string() + "\": the launcher would not show it: invalid news.json"},
      {"news of another shape", [&] { test::write_file(other / "news.json", R"({"title": "Patch"})"); },
       release_args({"--news", (other / "news.json").string()}),
       "--news \"" + (other / "news.json").string() + "\": the launcher would not show it: invalid news.json"},
      {"news schema 2", [&] { test::write_file(other / "news.json", R"({"schema": 2, "markdown": "# Patch"})"); },
       release_args({"--news", (other / "news.json").string()}),
       "--news \"" + (other / "news.json").string() + "\": the launcher would not show it: unsupported news schema"},
      {"news over 256 KiB",
       [&] { test::write_file(other / "news.json", news_json("1.2", "2025-03-07", std::string(300000, 'x'))); },
       release_args({"--news", (other / "news.json").string()}),
       "--news \"" + (other / "news.json").string() + "\": the launcher would not show it: news.json too large"},

      // Game folders the launcher would refuse to unpack.
      {"names",
       [&] {
         write_game(other / "named");
         test::write_file(other / "named" / "audio" / "aux.cfg", "x");
         test::write_file(other / "named" / "Boss: Marrow King.txt", "x");
         test::write_file(other / "named" / "fine.txt", "x");
         fs::create_symlink("fine.txt", other / "named" / "link");
       },
       {"--game", (other / "named").string(), "--out", out().string(), "--version", "1"},
       "the launcher would refuse 3 files of the game folder " + (other / "named").string() +
           ":\n  \"Boss: Marrow King.txt\": unsafe archive path: Dunmarrow/Boss: Marrow King.txt"
           "\n  \"audio/aux.cfg\": Windows device path in archive: Dunmarrow/audio/aux.cfg"
           "\n  \"link\": a link or device (links and devices cannot be released)"},
      {"names that differ only in letter case",
       [&] {
         write_game(other / "cased");
         test::write_file(other / "cased" / "Data" / "x", "x");
       },
       {"--game", (other / "cased").string(), "--out", out().string(), "--version", "1"},
       "the launcher would refuse 3 files of the game folder " + (other / "cased").string() +
           ":\n  \"data\": archive paths differ only in letter case: Dunmarrow/Data/ and Dunmarrow/data/"
           "\n  \"data/notes.txt\": archive paths differ only in letter case: Dunmarrow/Data/ and "
           "Dunmarrow/data/notes.txt"
           "\n  \"data/tool.sh\": archive paths differ only in letter case: Dunmarrow/Data/ and "
           "Dunmarrow/data/tool.sh"},
      {"no game",
       [&] { test::write_file(other / "empty" / "readme.txt", "x"); },
       {"--game", (other / "empty").string(), "--out", out().string(), "--version", "1"},
       (other / "empty").string() + " has no Dunmarrow.exe file; the launcher would refuse the release"},
      {"too many entries",
       [&] {
         write_game(other / "many");
         // Dunmarrow/, Dunmarrow.exe, data/ with its two files, many/ and its
         // files: one entry more than the launcher takes.
         fs::create_directories(other / "many" / "many");
         for (std::uint64_t i = 0; i < install::MAX_ARCHIVE_ENTRIES - 5; ++i)
           std::ofstream(other / "many" / "many" / std::to_string(i));
       },
       {"--game", (other / "many").string(), "--out", out().string(), "--version", "1"},
       (other / "many").string() +
           " makes an archive of 100001 entries (files and folders, Dunmarrow/ included); the launcher takes at "
           "most 100000 (too many archive entries)"},
      {"too large",
       [&] {
         write_game(other / "large");
         test::write_file(other / "large" / "big.bin", "");
         // One byte more than the launcher unpacks, with the game's other files.
         const std::uintmax_t others = fs::file_size(other / "large" / "Dunmarrow.exe") +
                                       fs::file_size(other / "large" / "data" / "tool.sh") +
                                       fs::file_size(other / "large" / "data" / "notes.txt");
         fs::resize_file(other / "large" / "big.bin", install::MAX_EXPANDED_SIZE - others + 1);
       },
       {"--game", (other / "large").string(), "--out", out().string(), "--version", "1"},
       (other / "large").string() +
           " holds 17179869185 bytes; the launcher unpacks at most 17179869184 (expanded archive too large)"},

      // What the folder publishes now.
      {"same version, other content",
       [&] {
         publish("1.2");
         test::write_file(game() / "data" / "notes.txt", "other notes");
       },
       release_args(),
       "version 1.2 is published in " + out().string() +
           " already, with other content (the linux archive differs); players who have 1.2 would never get this "
           "one, as the launcher compares version text. Give it a new --version, or --replace to publish it anyway"},
      {"lower version", [&] { publish("1.10"); }, release_args(),
       "version 1.2 is lower than 1.10, which " + out().string() +
           " publishes now; players would go back to 1.2. Give --replace to roll back on purpose"},
      {"unsigned over signed",
       [&] {
         publish("1.1", {"--sign", RELEASE_KEY_A});
       },
       release_args(),
       out().string() +
           " holds a signed release (manifest.json.sig); every launcher built with a release key would refuse an "
           "unsigned one. Give --sign KEYFILE, or --unsigned to publish it unsigned"},
      {"a platform dropped",
       [&] {
         publish("1.1", {"--platform", "linux", "--platform", "windows"});
       },
       release_args(),
       out().string() +
           " publishes a windows download (release 1.1) that this release would drop; give --game windows=DIR to "
           "keep it, or --drop-platform windows to drop it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out());
    fs::remove_all(other);
    fs::remove_all(game());
    write_game(game());
    if (c.prepare) c.prepare();
    if (HasFatalFailure()) return;
    const fs::path release_folder = *(std::find(c.args.begin(), c.args.end(), "--out") + 1);
    const auto before = folder_contents(release_folder);
    ToolRun run = make_release(tmp_.path(), c.args, c.env);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.err.find("dunmarrow-make-release: " + c.message), std::string::npos) << run.err;
    EXPECT_EQ(folder_contents(release_folder), before) << "the release folder changed";
  }
}

TEST_F(ReleaseToolRefusals, HelpPrintsTheUsage) {
  ToolRun help = make_release(tmp_.path(), {"--help"});
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_TRUE(help.out.starts_with("Usage: dunmarrow-make-release --game")) << help.out;
  EXPECT_NE(help.out.find("--sign-pass-file FILE"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
}

}  // namespace
}  // namespace launcher::headless
