// The release maker, run as a program: what it publishes and what it refuses.
#include "release_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/build_config.h"
#include "core/hex.h"
#include "core/sha256.h"
#include "manifest/manifest.h"
#include "manifest/release_signing.h"
#include "manifest/signature.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace launcher::headless {
namespace {

class ReleaseTool : public ::testing::Test {
 protected:
  void SetUp() override { write_game(game()); }
  fs::path game() const { return tmp_ / "game"; }
  fs::path out() const { return tmp_ / "out"; }
  test::TempDir tmp_;
};

TEST_F(ReleaseTool, PublishesArchivesAndAManifestTheLauncherAccepts) {
  const std::string news = news_json("2.10", "2025-03-07", "# Patch");
  test::write_file(tmp_ / "news.json", news);
  // The launcher files are real programs of their platforms and report the
  // launcher version published: the launcher as built, and a Windows program
  // whose version resource says it.
  const std::string linux_launcher = test::read_file(DUNMARROW_LAUNCHER);
  const std::string windows_launcher = pe_with_version({static_cast<std::uint16_t>(LAUNCHER_VERSION), 0, 0, 0});
  test::write_file(tmp_ / "build" / "launcher.exe", windows_launcher);
  const std::string n = std::to_string(LAUNCHER_VERSION);
  ToolRun run = make_release(tmp_.path(), {"--game",          game().string(),
                                           "--out",           out().string(),
                                           "--version",       "2.10",
                                           "--date",          "2025-03-07",
                                           "--platform",      "linux",
                                           "--platform",      "windows",
                                           "--launcher",      n,
                                           "--news",          (tmp_ / "news.json").string(),
                                           "--launcher-file", std::string("linux=") + DUNMARROW_LAUNCHER,
                                           "--launcher-file", "windows=" + (tmp_ / "build" / "launcher.exe").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  Result<manifest::Manifest> m = manifest::read_manifest(test::read_file(out() / "manifest.json"));
  ASSERT_TRUE(m.has_value()) << m.error().chain_text();
  EXPECT_EQ(m->version, "2.10");
  EXPECT_EQ(m->date, "2025-03-07");
  EXPECT_EQ(m->launcher, LAUNCHER_VERSION);
  EXPECT_EQ(test::read_file(out() / "news.json"), news);

  // The launcher files, under the names launchers of this version ask for.
  const std::map<std::string, manifest::Artifact> launchers = {
      {"linux", {"dunmarrow-launcher-v" + n, sha256_hex(linux_launcher), linux_launcher.size()}},
      {"windows", {"DunmarrowLauncher-v" + n + ".exe", sha256_hex(windows_launcher), windows_launcher.size()}},
  };
  EXPECT_EQ(m->launchers, launchers);
  EXPECT_EQ(test::read_file(out() / ("dunmarrow-launcher-v" + n)), linux_launcher);
  EXPECT_EQ(test::read_file(out() / ("DunmarrowLauncher-v" + n + ".exe")), windows_launcher);
  EXPECT_EQ(fs::status(out() / ("dunmarrow-launcher-v" + n)).permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);

  for (const char* platform : {"linux", "windows"}) {
    SCOPED_TRACE(platform);
    ASSERT_EQ(m->platforms.count(platform), 1u);
    const manifest::Artifact& artifact = m->platforms.at(platform);
    std::string bytes = test::read_file(out() / artifact.file);
    EXPECT_EQ(artifact.size, bytes.size());
    EXPECT_EQ(artifact.sha256, sha256_hex(bytes));

    auto entries = read_archive(out() / artifact.file);
    std::vector<std::string> names;
    for (const auto& [name, _] : entries) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Dunmarrow/", "Dunmarrow/Dunmarrow.exe", "Dunmarrow/data/",
                                               "Dunmarrow/data/notes.txt", "Dunmarrow/data/tool.sh"}));
    EXPECT_EQ(entries["Dunmarrow/Dunmarrow.exe"].first, S_IFREG | 0755u);
    EXPECT_EQ(entries["Dunmarrow/Dunmarrow.exe"].second, "#!/bin/sh\necho game\n");
    EXPECT_EQ(entries["Dunmarrow/data/tool.sh"].first, S_IFREG | 0755u);
    EXPECT_EQ(entries["Dunmarrow/data/notes.txt"].first, S_IFREG | 0644u);
    EXPECT_EQ(entries["Dunmarrow/data/"].first & S_IFMT, static_cast<unsigned>(S_IFDIR));
    // The room the unpacked files take, which launchers check before they download.
    std::uint64_t unpacked = 0;
    for (const auto& [name, entry] : entries) unpacked += entry.second.size();
    ASSERT_EQ(m->unpacked_sizes.count(platform), 1u);
    EXPECT_EQ(m->unpacked_sizes.at(platform), unpacked);
  }
}

// --exclude patterns as the shell reads them, the same on Linux and Windows
// (the tool's own matcher), and names outside ASCII kept as UTF-8.
TEST_F(ReleaseTool, ExcludesByPatternAndKeepsNamesOutsideAscii) {
  for (const char* file :
       {"data/Caf\xc3\xa9.txt", "data/sub/deep.txt", "data/sub/a.debug", ".git/HEAD", "logs/run.log", "[x].txt",
        "data/\xc3\x9cn\xc3\xaf"
        "code/\xc3\xa9.bin"})
    test::write_file(game() / file, "x");
  std::vector<std::string> args{"--game", game().string(), "--out", out().string(), "--version", "1.0"};
  // A name alone, a set, one character, a path whose "*" stays inside one
  // folder, and an escaped "[".
  for (const char* pattern : {"*.debug", ".[g]it", "l?gs", "data/*.txt", "\\[x].txt"})
    args.insert(args.end(), {"--exclude", pattern});
  ToolRun run = make_release(tmp_.path(), args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE((run.out + run.err).find("left out 6 files and folders"), std::string::npos) << run.out << run.err;

  // libarchive gives names outside ASCII only in a UTF-8 locale.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  std::vector<std::string> names;
  for (const auto& [name, entry] : read_archive(out() / "Dunmarrow-Linux.tar.gz")) names.push_back(name);
  std::setlocale(LC_CTYPE, "C");
  EXPECT_EQ(names,
            (std::vector<std::string>{"Dunmarrow/", "Dunmarrow/Dunmarrow.exe", "Dunmarrow/data/", "Dunmarrow/data/sub/",
                                      "Dunmarrow/data/sub/deep.txt", "Dunmarrow/data/tool.sh",
                                      "Dunmarrow/data/\xc3\x9cn\xc3\xaf"
                                      "code/",
                                      "Dunmarrow/data/\xc3\x9cn\xc3\xaf"
                                      "code/\xc3\xa9.bin"}));
}

TEST_F(ReleaseTool, MakesAKeyAndSignsWithIt) {
  const fs::path key = tmp_ / "release.key";
  ToolRun made = make_release(tmp_.path(), {"--new-key", key.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The private key is the owner's alone; the public key is printed as the build setting takes it.
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string public_hex = test::read_file(tmp_ / "release.key.pub");
  ASSERT_EQ(public_hex.size(), 65u) << public_hex;
  EXPECT_NE(made.out.find("DUNMARROW_RELEASE_KEY=" + public_hex), std::string::npos) << made.out;
  Result<std::vector<manifest::PublicKey>> trusted = manifest::parse_release_keys(public_hex.substr(0, 64));
  ASSERT_TRUE(trusted.has_value());

  // A key in use is never replaced.
  const std::string pem = test::read_file(key);
  ToolRun again = make_release(tmp_.path(), {"--new-key", key.string()});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find(key.string() + " exists already"), std::string::npos) << again.err;
  EXPECT_EQ(test::read_file(key), pem);

  ToolRun release = make_release(
      tmp_.path(), {"--game", game().string(), "--out", out().string(), "--version", "1.0", "--sign", key.string()});
  ASSERT_EQ(release.exit_code, 0) << release.err;
  const std::string signature = test::read_file(out() / "manifest.json.sig");
  EXPECT_EQ(signature.size(), 129u);
  EXPECT_TRUE(manifest::verify_manifest_signature(test::read_file(out() / "manifest.json"), signature, *trusted))
      << signature;

  // An unsigned release into the same folder, asked for as such, takes the
  // stale signature away.
  ToolRun unsigned_release =
      make_release(tmp_.path(), {"--game", game().string(), "--out", out().string(), "--version", "1.1", "--unsigned"});
  ASSERT_EQ(unsigned_release.exit_code, 0) << unsigned_release.err;
  EXPECT_FALSE(fs::exists(out() / "manifest.json.sig"));
}

TEST_F(ReleaseTool, RefusesKeysItCannotSignWithAndPublishesNothing) {
  // A key made by the standard tool signs as well as one made by ours.
  Result<manifest::SigningKey> foreign = manifest::SigningKey::from_pem(test::read_file(RELEASE_KEY_A));
  ASSERT_TRUE(foreign.has_value()) << foreign.error().chain_text();

  test::write_file(tmp_ / "garbage.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
    int exit_code = 1;
  };
  const std::vector<Case> cases = {
      {{"--sign", (tmp_ / "missing.pem").string()}, "reading the release key " + (tmp_ / "missing.pem").string()},
      {{"--sign", (tmp_ / "garbage.pem").string()}, "not a PEM private key"},
      {{"--sign", (tmp_ / "game").string()}, "reading the release key"},
      {{"--sign", test::trusted_test_pki().server_key.string()}, "not an Ed25519 key"},
      {{"--sign"}, "--sign needs a value", 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--game", game().string(), "--out", out().string(), "--version", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run = make_release(tmp_.path(), args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out())) << c.message << ": something was published";
  }
  ToolRun mixed = make_release(tmp_.path(), {"--new-key", (tmp_ / "k").string(), "--version", "1"});
  EXPECT_EQ(mixed.exit_code, 2);
  EXPECT_NE(mixed.err.find("--new-key takes no other argument"), std::string::npos) << mixed.err;
  EXPECT_FALSE(fs::exists(tmp_ / "k"));

  ToolRun signed_release = make_release(
      tmp_.path(), {"--game", game().string(), "--out", out().string(), "--version", "1", "--sign", RELEASE_KEY_A});
  ASSERT_EQ(signed_release.exit_code, 0) << signed_release.err;
  EXPECT_NE(signed_release.out.find("release key " + hex_encode(foreign->public_key())), std::string::npos)
      << signed_release.out;
}

}  // namespace
}  // namespace launcher::headless
