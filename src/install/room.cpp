/*
 * Decides before an install whether the drive can hold it, and words the refusal.
 * archive_install_need works out the bytes and check_room compares them with the free space; a
 * shortage becomes a no-room error, a kind that stage_from_installed passes on instead of trying
 * the archive.
 */
#include "install/room.h"

#include <fmt/format.h>

#include <system_error>

#include "core/log.h"
#include "core/size_text.h"
#include "core/utf8.h"
#include "download/download.h"
#include "install/archive.h"
#include "install/disk_space.h"

namespace launcher::install {
namespace {

constexpr std::string_view LOG_TARGET = "launcher::install";
// A manifest announces no more than the extraction would unpack.
static_assert(manifest::UNPACKED_MAX_BYTES == MAX_EXPANDED_SIZE);

}  // namespace

std::string no_room_sentence(std::string_view version, std::uint64_t need, std::uint64_t free, std::string_view place) {
  return fmt::format("Dunmarrow {} needs {} free on {}; {} is free. Free some space or choose another install folder.",
                     version, format_size(need), place, format_size(free));
}

Status check_room(const std::filesystem::path& root, std::string_view version, std::uint64_t need) {
  auto space = disk_space(root);
  if (!space) {
    // A drive that cannot say how full it is still gets the install; a full
    // one then fails as it writes, with nothing lost.
    log::warn(LOG_TARGET, "free space of {} unknown: {}", path_text(root), space.error().chain_text());
    return {};
  }
  log::info(LOG_TARGET, "{} needs {} bytes on {}; {} bytes free", version, need, space->place, space->free);
  // A need exactly equal to the free space passes.
  if (space->free >= need) return {};
  return fail(Error::no_room(no_room_sentence(version, need, space->free, space->place)));
}

std::uint64_t archive_install_need(const std::filesystem::path& root, const manifest::Manifest& manifest,
                                   const manifest::Artifact& artifact) {
  std::error_code ec;
  const std::uint64_t partial = std::filesystem::file_size(download::partial_path(root / "downloads", artifact), ec);
  // A missing partial file sets ec and counts as nothing downloaded. One larger than the artifact
  // is ignored too, which also keeps the unsigned subtraction from wrapping. With size 100, a
  // partial of 30 leaves 70.
  const std::uint64_t to_download = ec || partial > artifact.size ? artifact.size : artifact.size - partial;
  const auto unpacked = manifest.unpacked_sizes.find(std::string(manifest::CURRENT_PLATFORM));
  // Archive and unpacked files exist side by side, so both count: 70 left to download and 250
  // unpacked need 320. Without an announced unpacked size, the archive's size stands in.
  return to_download + (unpacked == manifest.unpacked_sizes.end() ? artifact.size : unpacked->second);
}

}  // namespace launcher::install
