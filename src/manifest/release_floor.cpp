/*
 * Remembers the highest release serial in a small text file under the root, and turns away
 * manifests that fall below it or have expired. accept_manifest reads this floor, checks the
 * manifest against it and only then raises it, so a refused manifest leaves the floor alone.
 * Failing to store the serial is logged and doesn't refuse the release.
 */
#include "manifest/release_floor.h"

#include <fmt/format.h>

#include <system_error>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

namespace launcher::manifest {

namespace {

constexpr std::string_view LOG_TARGET = "launcher::manifest";

// One to twenty decimal digits that fit 64 bits, and an optional line feed.
std::optional<std::uint64_t> parse_serial(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap to a small serial. With
    // 1844674407370955161 so far, a digit 5 just reaches the 64-bit maximum and a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void record(const std::filesystem::path& root, const Manifest& m) {
  if (!m.serial) return;
  if (Status raised = raise_release_floor(root, *m.serial); !raised) {
    log::warn(LOG_TARGET, "could not record release serial {}: {}", *m.serial, raised.error().chain_text());
  }
}

}  // namespace

std::optional<std::uint64_t> read_release_floor(const std::filesystem::path& root) {
  const std::filesystem::path path = root / RELEASE_SERIAL_FILE;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // A file that isn't there means no floor yet, which is normal on a first run and so not logged.
  if (ec) return std::nullopt;
  // Twenty digits and a line feed at most: anything longer is not read.
  std::optional<std::uint64_t> floor;
  if (size <= 21) {
    Result<std::string> text = read_whole_file(path);
    if (!text) return std::nullopt;
    floor = parse_serial(*text);
  }
  if (!floor) log::warn(LOG_TARGET, "ignoring damaged {}: not a release serial", path_text(path));
  return floor;
}

Status raise_release_floor(const std::filesystem::path& root, std::uint64_t serial) {
  std::optional<std::uint64_t> floor = read_release_floor(root);
  // An equal or lower serial succeeds without a write: with a floor of 8, serials 7 and 8 change
  // nothing and 9 is stored. A damaged file reads as no floor, so it is replaced here.
  if (floor && *floor >= serial) return {};
  return write_file_atomically(root / RELEASE_SERIAL_FILE, fmt::format("{}\n", serial));
}

Status check_freshness(const Manifest& m, std::optional<std::uint64_t> floor, bool signature_checked,
                       std::chrono::system_clock::time_point now) {
  if (floor) {
    if (!m.serial)
      return fail(Error::stale(fmt::format("release without a serial is older than {} already seen", *floor)));
    // An equal serial passes, so the current release can be read again and again.
    if (*m.serial < *floor) {
      return fail(Error::stale(fmt::format("release serial {} is older than {} already seen", *m.serial, *floor)));
    }
  }
  // Without a signature anyone who serves the manifest could move its expiry
  // time too, so only a signed one is held to it.
  if (signature_checked && m.expires && now >= *m.expires) {
    return fail(Error::stale(fmt::format("release data expired on {}", format_utc_time(*m.expires))));
  }
  return {};
}

Status accept_manifest(const std::filesystem::path& root, const Manifest& m, bool signature_checked,
                       std::chrono::system_clock::time_point now) {
  if (Status fresh = check_freshness(m, read_release_floor(root), signature_checked, now); !fresh) return fresh;
  // An unsigned serial must not count: one huge number would make every later release look stale.
  if (signature_checked) record(root, m);
  return {};
}

// Looks at neither signature nor freshness; the caller has settled on this release already.
void record_installed_release(const std::filesystem::path& root, const Manifest& m) { record(root, m); }

}  // namespace launcher::manifest
