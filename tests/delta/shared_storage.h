// Whether two installed files share their bytes on disk, as an update makes a
// file that did not change: one file under two names (a hard link), or two
// files whose extents are the same blocks (a clone on Btrfs or XFS), as the
// file system's extent map (FIEMAP) reports them. Linux only.
#pragma once

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <tuple>
#include <vector>

namespace launcher::delta::test {

// The file's extents as (logical, physical, length), empty when the file
// system cannot tell or an extent is not marked shared. Btrfs keeps a small
// file's bytes inside its metadata, where a clone gets a copy of them: such
// an extent counts as shared, at (logical, 0, length).
inline std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> shared_extents(
    const std::filesystem::path& path) {
  constexpr unsigned MOST = 64;
  std::vector<std::uint64_t> buffer((sizeof(fiemap) + MOST * sizeof(fiemap_extent)) / sizeof(std::uint64_t) + 1);
  auto* map = reinterpret_cast<fiemap*>(buffer.data());
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = MOST;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const bool mapped = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
  ::close(fd);
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> extents;
  if (!mapped) return {};
  for (unsigned i = 0; i < map->fm_mapped_extents && i < MOST; ++i) {
    const fiemap_extent& e = map->fm_extents[i];
    if ((e.fe_flags & FIEMAP_EXTENT_DATA_INLINE) != 0) {
      extents.emplace_back(e.fe_logical, 0, e.fe_length);
      continue;
    }
    if ((e.fe_flags & FIEMAP_EXTENT_SHARED) == 0) return {};
    extents.emplace_back(e.fe_logical, e.fe_physical, e.fe_length);
  }
  return extents;
}

// Callers compare the bytes themselves: two files inline in metadata count
// as shared whatever they hold.
inline bool shares_storage(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (std::filesystem::equivalent(a, b)) return true;
  const auto extents = shared_extents(a);
  return !extents.empty() && extents == shared_extents(b);
}

}  // namespace launcher::delta::test
