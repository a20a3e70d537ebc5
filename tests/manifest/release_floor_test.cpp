#include "manifest/release_floor.h"

#include <gtest/gtest.h>

#include <string>

#include "core/log.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace launcher::manifest {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

Manifest release(std::optional<std::uint64_t> serial, std::optional<std::string_view> expires = std::nullopt) {
  Manifest m;
  m.serial = serial;
  if (expires) m.expires = parse_utc_time(*expires).value();
  return m;
}

TEST(ReleaseFloor, FreshnessByFloorSignatureAndTime) {
  const auto expiry = parse_utc_time("2027-03-01T12:00:00Z").value();
  struct Case {
    std::string name;
    Manifest m;
    std::optional<std::uint64_t> floor;
    bool signature_checked;
    system_clock::time_point now;
    std::string refusal;  // empty when taken
  };
  const auto before = expiry - std::chrono::seconds(1);
  const Case cases[] = {
      {"no serial, no floor", release({}), {}, true, before, ""},
      {"a first serial", release(1), {}, true, before, ""},
      {"higher than the floor", release(5), 4, true, before, ""},
      {"the same serial", release(4), 4, true, before, ""},
      {"lower than the floor", release(3), 4, true, before, "release serial 3 is older than 4 already seen"},
      {"lower, unsigned", release(3), 4, false, before, "release serial 3 is older than 4 already seen"},
      {"none below a floor", release({}), 4, false, before, "release without a serial is older than 4 already seen"},
      {"zero below a floor", release(0), 1, true, before, "release serial 0 is older than 1 already seen"},
      {"a second before expiry", release(1, "2027-03-01T12:00:00Z"), {}, true, before, ""},
      {"at expiry",
       release(1, "2027-03-01T12:00:00Z"),
       {},
       true,
       expiry,
       "release data expired on 2027-03-01T12:00:00Z"},
      {"past expiry, unsigned", release(1, "2027-03-01T12:00:00Z"), {}, false, expiry + std::chrono::days(400), ""},
      {"older and expired: the serial speaks first", release(1, "2027-03-01T12:00:00Z"), 2, true, expiry,
       "release serial 1 is older than 2 already seen"},
  };
  for (const Case& c : cases) {
    Status fresh = check_freshness(c.m, c.floor, c.signature_checked, c.now);
    if (c.refusal.empty()) {
      EXPECT_TRUE(fresh.has_value()) << c.name << ": " << fresh.error().chain_text();
      continue;
    }
    ASSERT_FALSE(fresh.has_value()) << c.name;
    EXPECT_EQ(fresh.error().message(), c.refusal) << c.name;
    EXPECT_EQ(fresh.error().kind(), ErrorKind::stale) << c.name;
  }
}

TEST(ReleaseFloor, FileOnlyGrowsAndADamagedOneIsNoFloor) {
  test::TempDir tmp;
  const fs::path file = tmp.path() / RELEASE_SERIAL_FILE;
  EXPECT_EQ(read_release_floor(tmp.path()), std::nullopt);

  ASSERT_TRUE(raise_release_floor(tmp.path(), 7).has_value());
  EXPECT_EQ(test::read_file(file), "7\n");
  ASSERT_TRUE(raise_release_floor(tmp.path(), 3).has_value());
  EXPECT_EQ(test::read_file(file), "7\n") << "a lower serial never lowers the floor";
  EXPECT_EQ(read_release_floor(tmp.path()), 7u);

  struct Damaged {
    std::string content;
    std::optional<std::uint64_t> floor;
  };
  const Damaged contents[] = {
      {"12", 12},      {"18446744073709551615\n", 18446744073709551615ULL},
      {"", {}},        {"\n", {}},
      {"seven\n", {}}, {"7\n\n", {}},
      {"-7\n", {}},    {"18446744073709551616\n", {}},
      {"7 \n", {}},    {std::string(1 << 20, '7'), {}},
  };
  for (const Damaged& d : contents) {
    test::write_file(file, d.content);
    test::LogCapture log;
    EXPECT_EQ(read_release_floor(tmp.path()), d.floor) << d.content;
    EXPECT_EQ(log.messages(log::Level::warn).size(), d.floor ? 0u : 1u) << d.content;
  }
  // A damaged file is replaced by the next serial accepted, whatever it is.
  ASSERT_TRUE(raise_release_floor(tmp.path(), 2).has_value());
  EXPECT_EQ(test::read_file(file), "2\n");
}

TEST(ReleaseFloor, OnlyASignedManifestRaisesTheFloorAtTheCheck) {
  test::TempDir tmp;
  const auto now = system_clock::now();
  ASSERT_TRUE(accept_manifest(tmp.path(), release(900), false, now).has_value());
  EXPECT_EQ(read_release_floor(tmp.path()), std::nullopt) << "an unsigned manifest counts once installed";
  record_installed_release(tmp.path(), release(900));
  EXPECT_EQ(read_release_floor(tmp.path()), 900u);

  ASSERT_TRUE(accept_manifest(tmp.path(), release(901), true, now).has_value());
  EXPECT_EQ(read_release_floor(tmp.path()), 901u);
  EXPECT_FALSE(accept_manifest(tmp.path(), release({}), true, now).has_value());
  record_installed_release(tmp.path(), release({}));
  EXPECT_EQ(read_release_floor(tmp.path()), 901u) << "a manifest without a serial leaves the floor alone";
}

}  // namespace
}  // namespace launcher::manifest
