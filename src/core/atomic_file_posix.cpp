#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/atomic_file.h"

namespace launcher {
namespace {

constexpr int kMaxNameDraws = 65536;
constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

Error too_many_temporary_files() { return Error("too many temporary files exist"); }

}  // namespace

std::string random_name_suffix() {
  unsigned char bytes[6];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // the kernel's random source is always there on supported systems
    }
    got += static_cast<std::size_t>(n);
  }
  std::string name;
  for (unsigned char b : bytes) {
    // 62 symbols: the tiny modulo bias does not matter for collision avoidance.
    name.push_back(kNameAlphabet[b % kNameAlphabet.size()]);
  }
  return name;
}

Result<TempFile> create_temp_file(const std::filesystem::path& folder) {
  for (int draw = 0; draw < kMaxNameDraws; ++draw) {
    std::filesystem::path path = folder / (".tmp" + random_name_suffix());
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return TempFile{std::move(path), UniqueFd(fd)};
    if (errno != EEXIST) return fail(Error::from_errno(errno));
  }
  return fail(too_many_temporary_files());
}

Result<std::filesystem::path> create_unique_folder(const std::filesystem::path& parent, std::string_view prefix) {
  for (int draw = 0; draw < kMaxNameDraws; ++draw) {
    std::filesystem::path path = parent / (std::string(prefix) + random_name_suffix());
    if (::mkdir(path.c_str(), 0755) == 0) return path;
    if (errno != EEXIST) return fail(Error::from_errno(errno));
  }
  return fail(too_many_temporary_files());
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view contents) {
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  auto temp = create_temp_file(folder);
  if (!temp) return fail(temp.error());

  auto discard = [&](Error error) -> Status {
    temp->fd.reset();
    ::unlink(temp->path.c_str());
    return fail(std::move(error));
  };
  if (auto s = write_all(temp->fd.get(), contents); !s) return discard(s.error());
  if (auto s = sync_file(temp->fd.get()); !s) return discard(s.error());
  temp->fd.reset();
  if (::rename(temp->path.c_str(), target.c_str()) != 0) {
    Error cause = Error::from_errno(errno);
    return discard(Error::io("failed to persist temporary file: " + cause.message(), cause.io_category()));
  }
  return sync_folder(folder);
}

Status flush_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(Error::from_errno(errno));
  return sync_file(fd.get());
}

}  // namespace launcher
