/*
 * Answers the release tool's system calls with plain POSIX ones. A failed fchmod or open becomes
 * an Error built from errno, and a private file is created, written and synced in that order, its
 * name removed again if a later step fails.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>

#include "core/unique_fd.h"
#include "release/system.h"

namespace fs = std::filesystem;
using launcher::Error;
using launcher::fail;
using launcher::Status;

namespace release {

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) != 0; }
bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) != 0; }

void use_utf8_text() {
  // Only the character type: messages and numbers stay as they are.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "en_US.UTF-8");
}

std::tm utc_time(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return tm;
}

Status make_executable(int fd) {
  if (::fchmod(fd, 0755) != 0) return fail(Error::from_errno(errno));
  return {};
}

Status write_new_private_file(const fs::path& path, std::string_view contents) {
  // O_EXCL makes open fail when the name exists, so the removal below is reached only after this
  // call has created the file itself.
  launcher::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(Error::from_errno(errno).wrap(fmt::format("creating {}", path.string())));
  Status written = launcher::write_all(fd.get(), contents);
  if (written) written = launcher::sync_file(fd.get());
  if (!written) {
    std::error_code ignored;
    fs::remove(path, ignored);
    return fail(written.error().wrap(fmt::format("writing {}", path.string())));
  }
  return {};
}

}  // namespace release
