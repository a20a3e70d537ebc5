// Replayed, expired and forged release data against a real engine on
// loopback: a launcher with a release key (and, where it matters, one
// without) must refuse what is older than the root has accepted before a
// byte of the release is downloaded, while the installed game still plays,
// and show only patch notes the signed manifest vouches for.
#include <gtest/gtest.h>

#include "core/sha256.h"
#include "engine/error_wording.h"
#include "engine_harness.h"
#include "manifest/manifest.h"
#include "manifest/release_floor.h"
#include "manifest/release_signing.h"

namespace launcher::engine::harness {
namespace {

using launcher::test::LogCapture;
using manifest::SigningKey;

const std::string MANIFEST_PATH = "/downloads/manifest.json";
const std::string SIGNATURE_PATH = "/downloads/manifest.json.sig";
const std::string NEWS_PATH = "/downloads/news.json";
const std::string STALE = explain_error(Error::stale("any"));

// The time the tests' expiring manifests expire at.
const std::chrono::sys_seconds EXPIRY = manifest::parse_utc_time("2027-03-01T12:00:00Z").value();

// `manifest` with `fields` (JSON members, comma-separated) added in front.
std::string with_fields(const std::string& manifest, const std::string& fields) {
  if (fields.empty()) return manifest;
  return "{" + fields + ", " + manifest.substr(1);
}

std::string news_document(std::string_view link) {
  return R"({"schema": 1, "version": "1.1", "markdown": "# Fixes\nRead [the notes]()" + std::string(link) + R"()."})";
}

std::string news_entry(const std::string& document) {
  return R"("news": {"sha256": ")" + sha256_hex(document) + R"(", "size": )" + std::to_string(document.size()) + "}";
}

class ReleaseFreshness : public EngineTest {
 protected:
  ReleaseFreshness() : trusted_(SigningKey::generate().value()), foreign_(SigningKey::generate().value()) {}

  // An engine trusting `trusted_` (or no key) whose clock reads `now`.
  EngineStart options(const ReleaseServer& server, bool keyed, std::chrono::system_clock::time_point now) {
    EngineStart o = start_options(server.base_url());
    o.config.release_keys.clear();
    if (keyed) o.config.release_keys = {trusted_.public_key()};
    o.config.clock = [now] { return now; };
    return o;
  }

  // Serves `r` with `fields` added to its manifest, signed by `signer`
  // (unsigned when null).
  std::string publish(ReleaseServer& server, const Release& r, const std::string& fields, const SigningKey* signer) {
    const std::string manifest = with_fields(r.manifest, fields);
    server.put(MANIFEST_PATH, manifest);
    server.put(std::string(ARCHIVE_PATH), r.archive);
    if (signer != nullptr) {
      server.put(SIGNATURE_PATH, signer->sign(manifest).value());
    } else {
      server.remove(SIGNATURE_PATH);
    }
    return manifest;
  }

  std::optional<std::string> floor_file() const {
    if (!fs::exists(root() / manifest::RELEASE_SERIAL_FILE)) return std::nullopt;
    return launcher::test::read_file(root() / manifest::RELEASE_SERIAL_FILE);
  }

  SigningKey trusted_;
  SigningKey foreign_;
};

// The conformance table: each row a fresh root holding `floor` (as the file
// holds it), a served folder, and the launcher's clock.
TEST_F(ReleaseFreshness, RefusesWhatIsOlderThanTheRootHasAcceptedBeforeAnyDownload) {
  enum class Signer { trusted, foreign, changed_after_signing, none };
  struct Row {
    std::string what;
    bool keyed;
    std::optional<std::string> floor;  // the serial file's content before the refresh
    std::string fields;                // added to the manifest
    Signer signer;
    std::chrono::sys_seconds now;
    std::string refusal;  // what the log says; empty when the release is taken
    std::optional<std::string> floor_after_refresh;
    std::optional<std::string> floor_after_install;  // when taken
  };
  const auto before = EXPIRY - std::chrono::seconds(1);
  const auto at = EXPIRY;
  const std::vector<Row> rows{
      {"keyed: an older release replayed",
       true,
       "2\n",
       R"("serial": 1)",
       Signer::trusted,
       before,
       "release serial 1 is older than 2 already seen",
       "2\n",
       {}},
      {"keyed: the same release fetched again", true, "2\n", R"("serial": 2)", Signer::trusted, before, "", "2\n",
       "2\n"},
      {"keyed: the same serial with other bytes",
       true,
       "2\n",
       R"("serial": 2)",
       Signer::changed_after_signing,
       before,
       "manifest signature does not match",
       "2\n",
       {}},
      {"keyed: a manifest without a serial once a floor exists",
       true,
       "2\n",
       "",
       Signer::trusted,
       before,
       "release without a serial is older than 2 already seen",
       "2\n",
       {}},
      {"keyed: a newer release raises the floor at once", true, "2\n", R"("serial": 7)", Signer::trusted, before, "",
       "7\n", "7\n"},
      {"keyed: a release signed by a key not built in",
       true,
       "2\n",
       R"("serial": 9)",
       Signer::foreign,
       before,
       "manifest signature does not match",
       "2\n",
       {}},
      {"keyed: expired at its expiry time",
       true,
       {},
       R"("serial": 3, "expires": "2027-03-01T12:00:00Z")",
       Signer::trusted,
       at,
       "release data expired on 2027-03-01T12:00:00Z",
       {},
       {}},
      {"keyed: a second before its expiry time",
       true,
       {},
       R"("serial": 3, "expires": "2027-03-01T12:00:00Z")",
       Signer::trusted,
       before,
       "",
       "3\n",
       "3\n"},
      {"keyed: a damaged serial file is no floor", true, "two\n", R"("serial": 1)", Signer::trusted, before, "", "1\n",
       "1\n"},
      {"keyed: no serial and no floor, as before serials", true, {}, "", Signer::trusted, before, "", {}, {}},
      {"unkeyed: an older release replayed",
       false,
       "2\n",
       R"("serial": 1)",
       Signer::none,
       before,
       "release serial 1 is older than 2 already seen",
       "2\n",
       {}},
      {"unkeyed: the same serial with other bytes is the same release", false, "2\n", R"("serial": 2)",
       Signer::changed_after_signing, before, "", "2\n", "2\n"},
      {"unkeyed: nothing expires",
       false,
       {},
       R"("serial": 3, "expires": "2027-03-01T12:00:00Z")",
       Signer::none,
       at + std::chrono::hours(24 * 365),
       "",
       {},
       "3\n"},
      {"unkeyed: a newer serial counts only once installed", false, "2\n", R"("serial": 900)", Signer::none, before, "",
       "2\n", "900\n"},
  };
  const Release r = release("1.0");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(root());
    fs::create_directories(root());
    if (row.floor) launcher::test::write_file(root() / manifest::RELEASE_SERIAL_FILE, *row.floor);
    ReleaseServer server;
    switch (row.signer) {
      case Signer::trusted:
        publish(server, r, row.fields, &trusted_);
        break;
      case Signer::foreign:
        publish(server, r, row.fields, &foreign_);
        break;
      case Signer::changed_after_signing: {
        std::string manifest = publish(server, r, row.fields, row.keyed ? &trusted_ : nullptr);
        manifest[manifest.find("2026-11-02") + 9] = '3';
        server.put(MANIFEST_PATH, manifest);
        break;
      }
      case Signer::none:
        publish(server, r, row.fields, nullptr);
        break;
    }

    LogCapture log;
    auto engine = start(options(server, row.keyed, row.now));
    EngineState checked = engine->wait_idle();
    EXPECT_EQ(floor_file(), row.floor_after_refresh);
    engine->send(command::Install{});
    if (!row.refusal.empty()) {
      EXPECT_EQ(checked.update_check.kind, UpdateCheck::Kind::unavailable);
      EXPECT_TRUE(logged(log, "manifest unavailable: " + row.refusal)) << row.refusal;
      if (row.refusal.starts_with("release")) {
        EXPECT_EQ(checked.update_check.reason, STALE);
      }
      EngineState refused =
          engine->wait_for([](const EngineState& s) { return s.failure.has_value(); }, "the install refused");
      ASSERT_TRUE(refused.failure);
      EXPECT_EQ(refused.failure->title, "Can't download DunMarrow right now");
      EXPECT_EQ(server.count(std::string(ARCHIVE_PATH)), 0u) << "nothing of a refused release is downloaded";
      EXPECT_FALSE(refused.installed);
      EXPECT_EQ(floor_file(), row.floor_after_refresh) << "a refusal leaves the floor alone";
    } else {
      EXPECT_EQ(checked.update_check.kind, UpdateCheck::Kind::available) << checked.update_check.reason;
      engine->wait_for([](const EngineState& s) { return !s.task && s.installed == "1.0"; }, "the release installed");
      EXPECT_EQ(floor_file(), row.floor_after_install);
    }
  }
}

// The road of a replay on one root: the studio publishes, the launcher takes
// each release, an old folder comes back from a stale server and is refused
// while the installed game still plays, and the studio's own rollback (the
// old game published again, with a higher serial) is taken.
TEST_F(ReleaseFreshness, AReplayedFolderIsRefusedAndTheStudiosRollbackIsTaken) {
  ReleaseServer server;
  const Release old_game = release("1.0");
  const Release new_game = release("1.1");
  const auto now = EXPIRY - std::chrono::hours(1);
  const std::string fields_1 = R"("serial": 1)";
  publish(server, old_game, fields_1, &trusted_);
  const std::string replayed_manifest = with_fields(old_game.manifest, fields_1);
  const std::string replayed_signature = trusted_.sign(replayed_manifest).value();
  {
    auto engine = start(options(server, true, now));
    engine->wait_idle();
    engine->send(command::Install{});
    engine->wait_for([](const EngineState& s) { return !s.task && s.installed == "1.0"; }, "the installation");
  }
  EXPECT_EQ(floor_file(), "1\n");

  publish(server, new_game, R"("serial": 2)", &trusted_);
  {
    auto engine = start(options(server, true, now));
    engine->wait_idle();
    engine->send(command::Install{});
    engine->wait_for([](const EngineState& s) { return !s.task && s.installed == "1.1"; }, "the update");
  }
  EXPECT_EQ(floor_file(), "2\n");
  EXPECT_EQ(pointer(), "{\"current\":\"1.1\",\"previous\":\"1.0\"}\n");

  // The whole older folder, as it was served: manifest, signature, archive.
  server.put(MANIFEST_PATH, replayed_manifest);
  server.put(SIGNATURE_PATH, replayed_signature);
  server.put(std::string(ARCHIVE_PATH), old_game.archive);
  const std::size_t archives = server.count(std::string(ARCHIVE_PATH));
  {
    LogCapture log;
    auto engine = start(options(server, true, now));
    EngineState refused = engine->wait_idle();
    EXPECT_EQ(refused.update_check.kind, UpdateCheck::Kind::unavailable);
    EXPECT_EQ(refused.update_check.reason, STALE);
    EXPECT_TRUE(logged(log, "release serial 1 is older than 2 already seen"));
    EXPECT_EQ(refused.installed, "1.1");
    EXPECT_EQ(primary_action(refused).kind, PrimaryAction::Kind::play) << "the installed game still plays";
    engine->send(command::Install{});
    engine->wait_for([](const EngineState& s) { return s.failure.has_value(); }, "the install refused");
  }
  EXPECT_EQ(server.count(std::string(ARCHIVE_PATH)), archives);
  EXPECT_EQ(pointer(), "{\"current\":\"1.1\",\"previous\":\"1.0\"}\n");

  // The studio takes players back on purpose: the old game as a new release.
  publish(server, old_game, R"("serial": 3)", &trusted_);
  {
    auto engine = start(options(server, true, now));
    EngineState offered = engine->wait_idle();
    EXPECT_EQ(offered.update_check.kind, UpdateCheck::Kind::available);
    EXPECT_EQ(primary_action(offered).kind, PrimaryAction::Kind::update);
    engine->send(command::Install{});
    engine->wait_for([](const EngineState& s) { return !s.task && s.installed == "1.0"; }, "the rollback");
  }
  EXPECT_EQ(floor_file(), "3\n");
  EXPECT_EQ(pointer(), "{\"current\":\"1.0\",\"previous\":\"1.1\"}\n");
}

// Patch notes carry links, so a launcher with a key shows only the notes its
// signed manifest vouches for; one without a key shows them as before.
TEST_F(ReleaseFreshness, KeyedLauncherShowsOnlyNotesTheSignedManifestVouchesFor) {
  const std::string notes = news_document("https://dunmarrow.example/1.1");
  const std::string forged = news_document("https://elsewhere.example/fix");
  struct Row {
    std::string what;
    bool keyed;
    std::string fields;
    const SigningKey* signer;
    std::string served;  // news.json
    NewsStatus::Kind shown;
    std::string logged;  // empty when nothing is said
  };
  const std::vector<Row> rows{
      {"keyed: notes covered by the signed manifest", true, news_entry(notes), &trusted_, notes,
       NewsStatus::Kind::loaded, ""},
      {"keyed: notes the manifest does not cover", true, "", &trusted_, notes, NewsStatus::Kind::unavailable,
       "news unavailable: news.json is not covered by the signed manifest"},
      {"keyed: notes changed after signing", true, news_entry(notes), &trusted_, forged, NewsStatus::Kind::unavailable,
       "news unavailable: news.json does not match the signed manifest"},
      {"keyed: a larger file than the manifest names", true, news_entry(notes), &trusted_, notes + " ",
       NewsStatus::Kind::unavailable, "news unavailable: response from"},
      {"keyed: notes and manifest signed by a key not built in", true, news_entry(forged), &foreign_, forged,
       NewsStatus::Kind::unavailable, "manifest unavailable: manifest signature does not match"},
      {"unkeyed: notes shown as before", false, "", nullptr, notes, NewsStatus::Kind::loaded, ""},
  };
  const Release r = release("1.1");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ReleaseServer server;
    publish(server, r, row.fields, row.signer);
    server.put(NEWS_PATH, row.served);
    LogCapture log;
    auto engine = start(options(server, row.keyed, EXPIRY));
    EngineState s = engine->wait_idle();
    EXPECT_EQ(s.news.kind, row.shown);
    if (row.shown == NewsStatus::Kind::loaded) {
      ASSERT_TRUE(s.news.news);
      EXPECT_EQ(s.news.news->markdown, "# Fixes\nRead [the notes](https://dunmarrow.example/1.1).");
    } else {
      EXPECT_EQ(s.news.news, nullptr) << "no text, and so no link, of unvouched notes is shown";
    }
    if (!row.logged.empty()) {
      EXPECT_TRUE(logged(log, row.logged)) << row.logged;
    }
  }

  // A signed manifest without notes and no news.json: nothing was published.
  ReleaseServer server;
  publish(server, r, "", &trusted_);
  auto engine = start(options(server, true, EXPIRY));
  EXPECT_EQ(engine->wait_idle().news.kind, NewsStatus::Kind::none);
}

}  // namespace
}  // namespace launcher::engine::harness
