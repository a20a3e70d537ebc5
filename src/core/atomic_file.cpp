/*
 * Draws random names and replaces files whole, on top of the platform calls of atomic_file_system.
 * Both creators attempt the creation directly and draw again only when the name is taken, so the
 * system's exclusive creation decides who owns a name. The atomic write builds on that: temporary
 * file beside the target, write, flush, close, rename, flush the folder, in that order.
 */
#include "core/atomic_file.h"

#include <array>

#include "core/atomic_file_system.h"

namespace launcher {
namespace {

namespace os = atomic_file_system;

constexpr int kMaxNameDraws = 65536;
constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

Error too_many_temporary_files() { return Error("too many temporary files exist"); }

}  // namespace

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return os::replace_file(from, to);
}

std::string random_name_suffix() {
  // Six positions of 62 symbols give about 57 billion names, so a second draw is rare.
  std::array<unsigned char, 6> bytes{};
  os::fill_random(bytes);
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
    Result<std::optional<UniqueFd>> file = os::create_new_file(path);
    if (!file) return fail(file.error());
    if (*file) return TempFile{std::move(path), std::move(**file)};
  }
  return fail(too_many_temporary_files());
}

Result<std::filesystem::path> create_unique_folder(const std::filesystem::path& parent, std::string_view prefix) {
  for (int draw = 0; draw < kMaxNameDraws; ++draw) {
    std::filesystem::path path = parent / (std::string(prefix) + random_name_suffix());
    Result<bool> created = os::create_new_folder(path);
    if (!created) return fail(created.error());
    if (*created) return path;
  }
  return fail(too_many_temporary_files());
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view contents) {
  // A bare file name has an empty parent; "." keeps the temporary file in the target's own folder,
  // since a rename cannot cross file systems.
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  auto temp = create_temp_file(folder);
  if (!temp) return fail(temp.error());

  auto discard = [&](Error error) -> Status {
    temp->fd.reset();
    os::remove_file_quietly(temp->path);
    return fail(std::move(error));
  };
  if (auto s = write_all(temp->fd.get(), contents); !s) return discard(s.error());
  // The data must be on disk before the rename, or a power loss could leave the target's name on
  // an empty file.
  if (auto s = sync_file(temp->fd.get()); !s) return discard(s.error());
  temp->fd.reset();
  if (auto moved = os::replace_file(temp->path, target); !moved) {
    const Error& cause = moved.error();
    return discard(Error::io("failed to persist temporary file: " + cause.message(), cause.io_category()));
  }
  // The temporary name is gone after the rename, so a failure here has nothing to discard.
  return sync_folder(folder);
}

}  // namespace launcher
