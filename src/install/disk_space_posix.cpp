#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "core/utf8.h"
#include "install/disk_space.h"

namespace launcher::install {
namespace {

// The nearest folder at or above `path` that exists, with every link resolved.
Result<std::filesystem::path> existing_real_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path at = std::filesystem::absolute(path, ec);
  if (ec) return fail(Error::from_error_code(ec));
  for (;;) {
    std::filesystem::path real = std::filesystem::canonical(at, ec);
    if (!ec) return real;
    if (!at.has_relative_path()) return fail(Error::from_error_code(ec));
    at = at.parent_path();
  }
}

// A mount point as /proc/self/mountinfo writes it: space, tab, newline and
// backslash as three octal digits after a backslash.
std::string unescape_mount_point(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const std::string digits = field.substr(i + 1, 3);
    if (field[i] == '\\' && digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
      text += static_cast<char>(std::stoi(digits, nullptr, 8));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

bool is_within(const std::string& path, const std::string& mount) {
  if (mount == "/") return true;
  return path == mount || (path.starts_with(mount) && path[mount.size()] == '/');
}

// The mount point of the file system holding `real` (a resolved path): the
// longest mount point of this process's mount table that contains it, so a
// bind mount is named where it is seen. Without the table, the highest
// folder above it on the same device.
std::string mount_point(const std::filesystem::path& real) {
  const std::string path = real.string();
  std::string best;
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, source, point;
    if (!(fields >> id >> parent >> device >> source >> point)) continue;
    const std::string mount = unescape_mount_point(point);
    if (is_within(path, mount) && mount.size() >= best.size()) best = mount;
  }
  if (!best.empty()) return best;

  struct stat own {};
  if (::stat(path.c_str(), &own) != 0) return "/";
  std::filesystem::path at = real;
  while (at.has_relative_path()) {
    struct stat above {};
    if (::stat(at.parent_path().c_str(), &above) != 0 || above.st_dev != own.st_dev) break;
    at = at.parent_path();
  }
  return at.string();
}

}  // namespace

Result<DiskSpace> disk_space(const std::filesystem::path& path) {
  auto real = existing_real_path(path);
  if (!real) return fail(real.error());
  struct statvfs fs {};
  if (::statvfs(real->c_str(), &fs) != 0) return fail(Error::from_errno(errno).wrap(path_text(*real)));
  // f_bavail, not f_bfree: the blocks kept for the superuser are not ours.
  const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
  return DiskSpace{free, mount_point(*real)};
}

}  // namespace launcher::install
