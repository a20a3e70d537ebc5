// Freshness of release data: a manifest is taken only when it is not older
// than what the install root already accepted, and, for a signature-checked
// one, not past its expiry time. Without this, whoever can serve last month's
// release folder (a stale mirror, someone with write access to the server)
// takes players back to an old game or launcher, or hides every later
// release for ever.
//
// The floor is the highest release serial the root has accepted, in the file
// root/"release-serial": decimal digits and a line feed, replaced atomically.
// A missing or damaged file means no floor. Uninstalling the game leaves it,
// like the launcher's other own files, so a reinstall cannot be taken back
// either.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "manifest/manifest.h"

namespace launcher::manifest {

inline constexpr std::string_view RELEASE_SERIAL_FILE = "release-serial";

// The root's floor; none when the file is missing or damaged (a damaged one
// is logged).
std::optional<std::uint64_t> read_release_floor(const std::filesystem::path& root);

// Raises the floor to `serial`; leaves a higher or equal floor alone. The
// root must exist. The atomic write's error.
Status raise_release_floor(const std::filesystem::path& root, std::uint64_t serial);

// Whether `m` may be used, given the root's floor. Refusals are stale errors:
// "release serial N is older than M already seen" (a manifest without a
// serial counts as older than any floor: it was written before serials or by
// hand), and, only when `signature_checked`, "release data expired on {}"
// once `now` has reached its expiry time. The same serial is the same
// release fetched again. A manifest without a serial on a root without a
// floor, and without an expiry time, always passes.
Status check_freshness(const Manifest& m, std::optional<std::uint64_t> floor, bool signature_checked,
                       std::chrono::system_clock::time_point now);

// The check above against the root's floor, for a manifest just fetched.
// When it passes and the manifest's signature was checked, the floor is
// raised to its serial at once: that manifest was published by a key holder,
// so nothing older may follow it even if the player never installs it. An
// unsigned manifest raises the floor only once its release is installed
// (record_installed_release): anyone who can answer for the server could
// write any serial into one, and a huge serial recorded at a mere check
// would refuse every later release on that root for ever. Failing to record
// is logged and does not refuse the manifest.
Status accept_manifest(const std::filesystem::path& root, const Manifest& m, bool signature_checked,
                       std::chrono::system_clock::time_point now);

// After `m`'s release was installed on the root: raises the floor to its
// serial, on every build. A failure is logged.
void record_installed_release(const std::filesystem::path& root, const Manifest& m);

}  // namespace launcher::manifest
