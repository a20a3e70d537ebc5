#include "install/verify.h"

#include <fmt/format.h>

#include <memory>

#include "core/sha256.h"
#include "core/unique_fd.h"
#include "install/files.h"
#include "install/layout.h"

namespace launcher::install {
namespace {

constexpr std::size_t kReadBufferSize = 1'048'576;

}  // namespace

Result<VerifyReport> verify_version(const std::filesystem::path& root, std::string_view version,
                                    ProgressReporter& reporter) {
  if (!is_valid_version(version)) return fail("invalid version");
  reporter.set_phase(TaskPhase::verifying);

  const std::filesystem::path folder = version_folder(root, version);
  VerifyReport report{std::string(version), {}, 0, true};
  if (!is_usable_version(root, version)) report.problems.push_back("Dunmarrow/Dunmarrow.exe is missing");

  auto text = read_whole_file(folder / FILE_LIST_NAME);
  if (!text) {
    if (text.error().io_category() == IoCategory::not_found) return report;
    return fail(text.error());
  }
  auto list = parse_file_list(*text);
  if (!list) return fail(Error("unreadable file list").with_cause(list.error()));
  report.no_file_list = false;

  // The total only feeds the progress bar; saturate rather than wrap.
  std::uint64_t total = 0;
  for (const FileEntry& entry : list->files) {
    total = entry.size > UINT64_MAX - total ? UINT64_MAX : total + entry.size;
  }
  auto add = [](std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; };

  auto buffer = std::make_unique<std::byte[]>(kReadBufferSize);  // zero-filled
  Sha256 sha;
  std::uint64_t done = 0;
  for (const FileEntry& entry : list->files) {
    if (reporter.is_cancelled()) return fail(Error::cancelled());
    // A file list naming a path outside the game folder is never followed.
    auto relative = check_archive_path(entry.path);
    if (!relative) return fail(relative.error());
    ++report.file_count;

    auto file = open_for_reading(folder / *relative);
    if (!file) {
      report.problems.push_back("missing: " + entry.path);
      done = add(done, entry.size);
      continue;
    }
    auto length = file_length(*file);
    if (!length) return fail(length.error());
    if (*length != entry.size) {
      report.problems.push_back("changed: " + entry.path);
      done = add(done, entry.size);
      continue;
    }
    sha.reset();
    for (;;) {
      auto n = read_some(*file, std::span(buffer.get(), kReadBufferSize));
      if (!n) return fail(n.error());
      if (*n == 0) break;
      sha.update(buffer.get(), *n);
      done = add(done, *n);
      reporter.progress(done, total);
    }
    if (sha.finish_hex() != entry.sha256) report.problems.push_back("changed: " + entry.path);
  }
  reporter.progress(total, total);
  return report;
}

Status remove_game_files(const std::filesystem::path& root) {
  std::optional<Error> first;
  auto keep_first = [&](const std::filesystem::path& path, const Error& error) {
    if (!first) first = Error(fmt::format("removing {}", path.string())).with_cause(error);
  };
  for (const char* name : {"current", "game-output.log"}) {
    const std::filesystem::path path = root / name;
    if (auto s = remove_file(path); !s && s.error().io_category() != IoCategory::not_found) keep_first(path, s.error());
  }
  for (const char* name : {"versions", "downloads"}) {
    const std::filesystem::path path = root / name;
    if (auto s = remove_tree(path); !s) keep_first(path, s.error());
  }
  if (auto s = make_folders(root / "versions"); !s) first = s.error();
  if (first) return fail(*first);
  return {};
}

}  // namespace launcher::install
