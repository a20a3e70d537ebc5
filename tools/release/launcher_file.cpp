/*
 * Lets a launcher file through only after a chain of tests, each of which relies on the one
 * before: regular file, size, format, then version. The bytes are returned, so the caller gets the
 * content that was tested for its format.
 */
#include "release/launcher_file.h"

#include <fmt/format.h>

#include "core/unique_fd.h"
#include "manifest/manifest.h"
#include "release/launcher_version.h"
#include "release/pe_version.h"

namespace fs = std::filesystem;
using launcher::Error;
using launcher::fail;
using launcher::Result;

namespace release {

namespace {

// The literal is in two parts because a hex escape takes every hex digit after it, and the E of
// ELF is one.
bool is_elf_file(std::string_view bytes) {
  return bytes.size() >= 4 && bytes.substr(0, 4) ==
                                  "\x7f"
                                  "ELF";
}

}  // namespace

Result<std::string> read_launcher_file(const fs::path& path, const std::string& platform, std::uint32_t version) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fail("not a file");
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return fail(Error::from_error_code(ec));
  // Tested before the file is read, so that an oversized one is never loaded into memory.
  if (size == 0 || size > launcher::manifest::LAUNCHER_MAX_BYTES)
    return fail(fmt::format("{} bytes; a launcher file is 1 to {} bytes (64 MiB)", size,
                            launcher::manifest::LAUNCHER_MAX_BYTES));
  Result<std::string> bytes = launcher::read_whole_file(path);
  if (!bytes) return fail(bytes.error());
  if (platform == "windows") {
    if (!is_pe_file(*bytes)) return fail("not a Windows program (a PE file)");
    Result<std::array<std::uint16_t, 4>> found = pe_file_version(*bytes);
    if (!found) return fail(found.error());
    const auto& v = *found;
    if (v[0] != version || v[1] != 0 || v[2] != 0 || v[3] != 0)
      return fail(fmt::format("its version resource says {}.{}.{}.{}, not launcher version {} ({}.0.0.0)", v[0], v[1],
                              v[2], v[3], version, version));
    return bytes;
  }
  if (!is_elf_file(*bytes)) return fail("not a Linux program (an ELF file)");
  // This runs the file, so it comes after the ELF test.
  Result<std::uint32_t> found = linux_launcher_version(path);
  if (!found) return fail(found.error());
  if (*found != version) return fail(fmt::format("it is launcher version {}, not {}", *found, version));
  return bytes;
}

}  // namespace release
