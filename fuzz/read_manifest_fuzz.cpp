// Any bytes as manifest.json: never crashes, and an accepted manifest always
// meets the rules downstream code relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "manifest/manifest.h"

namespace {

// Exactly 64 digits, the length of a SHA-256 in hexadecimal, in either letter case.
bool hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Aborts instead of using assert, so the checks also hold in builds with NDEBUG, and the fuzzer
// records the input as a crash.
void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher::manifest;
  auto m = read_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!m) {
    require(!m.error().message().empty());
    return 0;
  }
  require(m->schema == 1 && m->launcher >= 1 && m->date.size() == 10);
  // "0.13.0" passes; ".1", "1." and "1..2" abort. The empty test comes first because front() and
  // back() need a character.
  require(!m->version.empty() && m->version.size() <= 64 &&
          m->version.find_first_not_of("0123456789.") == std::string::npos && m->version.front() != '.' &&
          m->version.back() != '.' && m->version.find("..") == std::string::npos);
  require(!m->platforms.empty());
  for (const auto& [key, a] : m->platforms) {
    auto name = archive_file_name(key);
    // Tests name before reading it, so a key without a file name aborts here. The size limit, 4
    // GiB, is itself allowed.
    require(name && a.file == *name && a.size >= 1 && a.size <= 4294967296ULL && hex64(a.sha256));
  }
  // Unlike platforms, launchers may be empty. Here the expected file name also depends on the
  // launcher number, and the limit is 64 MiB.
  for (const auto& [key, a] : m->launchers) {
    auto name = launcher_file_name(key, m->launcher);
    require(name && a.file == *name && a.size >= 1 && a.size <= 67108864ULL && hex64(a.sha256));
  }
  return 0;
}
