// The release maker, run as a program: what it publishes and what it refuses.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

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

extern char** environ;

namespace launcher::headless {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int exit_code = -1;
  std::string err;
  std::string out;
};

ToolRun make_release(const fs::path& scratch, std::vector<std::string> args) {
  args.insert(args.begin(), MAKE_RELEASE);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string err = (scratch / "tool-stderr").string();
  std::string out = (scratch / "tool-stdout").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_file(err), test::read_file(out)};
}

// name -> (type and permission bits, content) of every archive entry, read
// with libarchive, which reads both tar.gz and ZIP.
std::map<std::string, std::pair<unsigned, std::string>> read_archive(const fs::path& path) {
  std::map<std::string, std::pair<unsigned, std::string>> entries;
  archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 16384), ARCHIVE_OK) << archive_error_string(a);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    std::string data;
    char buffer[4096];
    for (la_ssize_t n; (n = archive_read_data(a, buffer, sizeof buffer)) > 0;) data.append(buffer, buffer + n);
    entries[archive_entry_pathname(entry)] = {static_cast<unsigned>(archive_entry_mode(entry)), data};
  }
  archive_read_free(a);
  return entries;
}

class ReleaseTool : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(game() / "Dunmarrow.exe", "#!/bin/sh\necho game\n");
    ::chmod((game() / "Dunmarrow.exe").c_str(), 0644);  // marked executable by the tool anyway
    test::write_file(game() / "data" / "tool.sh", "#!/bin/sh\n");
    ::chmod((game() / "data" / "tool.sh").c_str(), 0750);
    test::write_file(game() / "data" / "notes.txt", "notes");
  }
  fs::path game() const { return tmp_ / "game"; }
  fs::path out() const { return tmp_ / "out"; }
  test::TempDir tmp_;
};

TEST_F(ReleaseTool, PublishesArchivesAndAManifestTheLauncherAccepts) {
  test::write_file(tmp_ / "news.json", R"({"title": "Patch"})");
  test::write_file(tmp_ / "build" / "launcher", "the Linux launcher");
  test::write_file(tmp_ / "build" / "launcher.exe", "the Windows launcher");
  ToolRun run = make_release(
      tmp_.path(), {"--game", game().string(), "--out", out().string(), "--version", "2.10", "--date", "2025-03-07",
                    "--platform", "linux", "--platform", "windows", "--launcher", "5", "--news",
                    (tmp_ / "news.json").string(), "--launcher-file", "linux=" + (tmp_ / "build" / "launcher").string(),
                    "--launcher-file", "windows=" + (tmp_ / "build" / "launcher.exe").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  Result<manifest::Manifest> m = manifest::read_manifest(test::read_file(out() / "manifest.json"));
  ASSERT_TRUE(m.has_value()) << m.error().chain_text();
  EXPECT_EQ(m->version, "2.10");
  EXPECT_EQ(m->date, "2025-03-07");
  EXPECT_EQ(m->launcher, 5u);
  EXPECT_EQ(test::read_file(out() / "news.json"), R"({"title": "Patch"})");

  // The launcher files, under the names launchers of version 5 ask for.
  const std::map<std::string, manifest::Artifact> launchers = {
      {"linux", {"dunmarrow-launcher-v5", sha256_hex(std::string_view("the Linux launcher")), 18}},
      {"windows", {"DunmarrowLauncher-v5.exe", sha256_hex(std::string_view("the Windows launcher")), 20}},
  };
  EXPECT_EQ(m->launchers, launchers);
  EXPECT_EQ(test::read_file(out() / "dunmarrow-launcher-v5"), "the Linux launcher");
  EXPECT_EQ(test::read_file(out() / "DunmarrowLauncher-v5.exe"), "the Windows launcher");
  EXPECT_EQ(fs::status(out() / "dunmarrow-launcher-v5").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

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
  }
}

TEST_F(ReleaseTool, RefusesWhatTheLauncherWouldRefuseAndWritesNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--version", "1.2."}, "the launcher would refuse this manifest: unsafe version in manifest"},
      {{"--version", "1", "--date", "2025-3-7"}, "the launcher would refuse this manifest: invalid manifest date"},
      {{"--version", "1", "--launcher", "0"}, "the launcher would refuse this manifest: invalid launcher version"},
      {{"--version", "1", "--platform", "macos"}, "building the macos archive: unsupported platform: macos"},
      {{"--version", "1", "--news", "missing.json"}, "reading missing.json: "},
      {{"--version", "1", "--launcher-file", "macos=" + game().string() + "/Dunmarrow.exe"},
       "adding the macos launcher: unsupported platform: macos"},
      {{"--version", "1", "--launcher-file", "linux=missing"}, "adding the linux launcher: reading missing: "},
      // Launchers drop a launcher entry over 64 MiB; the release is refused instead.
      {{"--version", "1", "--launcher-file", "linux=" + (tmp_ / "huge").string()},
       "the launcher would ignore the linux launcher file dunmarrow-launcher-v" + std::to_string(LAUNCHER_VERSION) +
           " (67108865 bytes)"},
  };
  {
    test::write_file(tmp_ / "huge", "");
    fs::resize_file(tmp_ / "huge", 67108865);
  }
  for (const Case& c : cases) {
    std::vector<std::string> args{"--game", game().string(), "--out", out().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run = make_release(tmp_.path(), args);
    EXPECT_EQ(run.exit_code, 1) << c.message;
    EXPECT_NE(run.err.find("dunmarrow-make-release: " + c.message), std::string::npos) << run.err;
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(out(), ec) || !fs::exists(out())) << c.message << ": something was written";
  }

  // A game folder without the game executable, or with a link in it.
  fs::remove(game() / "Dunmarrow.exe");
  ToolRun no_exe = make_release(tmp_.path(), {"--game", game().string(), "--out", out().string(), "--version", "1"});
  EXPECT_EQ(no_exe.exit_code, 1);
  EXPECT_NE(no_exe.err.find("has no Dunmarrow.exe file"), std::string::npos) << no_exe.err;

  test::write_file(game() / "Dunmarrow.exe", "game");
  fs::create_symlink("notes.txt", game() / "data" / "link");
  ToolRun link = make_release(tmp_.path(), {"--game", game().string(), "--out", out().string(), "--version", "1"});
  EXPECT_EQ(link.exit_code, 1);
  EXPECT_NE(link.err.find("links and devices cannot be released"), std::string::npos) << link.err;
  EXPECT_FALSE(fs::exists(out() / "manifest.json"));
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

  // An unsigned release into the same folder takes the stale signature away.
  ToolRun unsigned_release =
      make_release(tmp_.path(), {"--game", game().string(), "--out", out().string(), "--version", "1.1"});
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
