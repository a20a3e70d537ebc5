/*
 * Hashes a file in pieces of 1 MiB, so its size does not matter for memory, and looks for an
 * interruption before each piece.
 */
#include "release/file_hash.h"

#include <cerrno>
#include <fstream>
#include <vector>

#include "core/sha256.h"
#include "release/interrupt.h"

namespace release {

launcher::Result<FileHash> hash_file(const std::filesystem::path& path) {
  // Cleared so that an old error is not reported when the open fails without setting one.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return launcher::fail(errno != 0 ? launcher::Error::from_errno(errno) : launcher::Error("cannot open it"));
  launcher::Sha256 hash;
  std::vector<char> buffer(1 << 20);
  FileHash result;
  while (in) {
    if (launcher::Status s = check_interrupted(); !s) return launcher::fail(s.error());
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    hash.update(buffer.data(), n);
    result.size += n;
  }
  // A short last read sets the fail bit too, so only the end-of-file bit tells a finished read
  // from a broken one.
  if (!in.eof()) return launcher::fail("reading it failed");
  result.sha256 = hash.finish_hex();
  return result;
}

}  // namespace release
