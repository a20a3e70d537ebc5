/*
 * Keeps the installed version folders and the pointer file in step, using whole-folder renames,
 * folder syncs and an atomic pointer write. A release is placed first and named by the pointer
 * afterwards, since write_pointer looks on disk for the game executable. Placing over an old copy
 * and removing a version both move the old folder to an aside name first, and prune_versions later
 * collects what stayed there. The rest turns the pointer and file lists into JSON text and back.
 */
#include "install/layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/atomic_file.h"
#include "core/json_record.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "install/files.h"
#include "system/system.h"

namespace launcher::install {
namespace {

constexpr std::string_view kLogTarget = "launcher::install";
constexpr std::size_t kMaxVersionLength = 64;

Result<FileEntry> parse_file_entry(const json::Value& value) {
  auto record = json::Record::open(value, {"path", "size", "sha256"}, "a file entry");
  if (!record) return fail(record.error());
  auto path = record->required_string("path");
  if (!path) return fail(path.error());
  auto size = record->required_u64("size");
  if (!size) return fail(size.error());
  auto sha256 = record->required_string("sha256");
  if (!sha256) return fail(sha256.error());
  return FileEntry{std::move(*path), *size, std::move(*sha256)};
}

// versions/.staging-{why}-{version}-{N}, N the time in nanoseconds since 1970:
// where a version folder goes before it is replaced or deleted.
std::filesystem::path aside_path(const std::filesystem::path& versions, std::string_view why,
                                 std::string_view version) {
  // The time keeps aside names apart, so a leftover from an earlier attempt on the same version
  // does not block the rename.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which becomes 0. Replacing 1.4.2 at
  // 1700000000000000000 ns gives .staging-replaced-1.4.2-1700000000000000000.
  return versions / fmt::format("{}{}-{}-{}", STAGING_PREFIX, why, version, ns > 0 ? ns : 0);
}

}  // namespace

bool is_valid_version(std::string_view version) {
  if (version.empty() || version.size() > kMaxVersionLength) return false;
  // True while no digit has been seen since the start or the last dot. ".1" and "1..2" therefore
  // fail at a dot, and "1." fails at the final return. Since an empty part is refused, "." and
  // ".." never pass as folder names.
  bool part_empty = true;
  for (char c : version) {
    if (c == '.') {
      if (part_empty) return false;
      part_empty = true;
    } else if (c >= '0' && c <= '9') {
      part_empty = false;
    } else {
      return false;
    }
  }
  return !part_empty;
}

// Joins the text unchecked; place_version and remove_version_folder test it with is_valid_version
// before they rename anything.
std::filesystem::path version_folder(const std::filesystem::path& root, std::string_view version) {
  return root / "versions" / std::filesystem::path(version);
}

bool is_usable_version(const std::filesystem::path& root, std::string_view version) {
  // The validity test comes first, so no path is built from a malformed version.
  return is_valid_version(version) && is_existing_file(system::game_executable(root, version));
}

std::optional<std::string> version_in_use(const std::filesystem::path& root, const std::optional<Pointer>& pointer) {
  if (!pointer) return std::nullopt;
  if (is_usable_version(root, pointer->current)) return pointer->current;
  if (pointer->previous && is_usable_version(root, *pointer->previous)) return pointer->previous;
  return std::nullopt;
}

// Versions go in without JSON escaping, which holds only for text that passes is_valid_version:
// digits and dots need none.
std::string pointer_text(const Pointer& pointer) {
  if (pointer.previous)
    return fmt::format("{{\"current\":\"{}\",\"previous\":\"{}\"}}\n", pointer.current, *pointer.previous);
  return fmt::format("{{\"current\":\"{}\",\"previous\":null}}\n", pointer.current);
}

Result<Pointer> parse_pointer(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  auto record = json::Record::open(*value, {"current", "previous"}, "an installed pointer");
  if (!record) return fail(record.error());
  auto current = record->required_string("current");
  if (!current) return fail(current.error());
  auto previous = record->optional_string("previous");
  if (!previous) return fail(previous.error());
  // Two layers are unwrapped here: *previous asks whether there is a previous version, **previous
  // is its text. An absent one is accepted, a malformed one fails the whole pointer.
  if (!is_valid_version(*current) || (*previous && !is_valid_version(**previous))) {
    return fail("invalid installed pointer");
  }
  return Pointer{std::move(*current), std::move(*previous)};
}

Result<Pointer> read_pointer(const std::filesystem::path& root) {
  auto text = read_whole_file(root / "current");
  if (!text) return fail(text.error());
  return parse_pointer(*text);
}

Result<Pointer> write_pointer(const std::filesystem::path& root, std::string_view version,
                              const std::optional<std::string>& previous) {
  if (!is_usable_version(root, version)) return fail("new installation has no game executable");
  Pointer pointer{std::string(version), previous};
  // A version cannot be its own fallback: writing 1.5 with previous 1.5 stores null, as
  // version_in_use would only test the same folder twice.
  if (pointer.previous == pointer.current) pointer.previous.reset();
  if (auto s = write_file_atomically(root / "current", pointer_text(pointer)); !s) return fail(s.error());
  return pointer;
}

std::string file_list_text(const FileList& list) {
  // Doubled braces are fmt's escape for a single one. An empty list with schema 1 comes out as
  // {"schema":1,"files":[]}.
  std::string out = fmt::format("{{\"schema\":{},\"files\":[", list.schema);
  bool first = true;
  for (const FileEntry& entry : list.files) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"path\":";
    json::append_string(out, entry.path);
    out += fmt::format(",\"size\":{},\"sha256\":", entry.size);
    json::append_string(out, entry.sha256);
    out.push_back('}');
  }
  out += "]}";
  return out;
}

Result<FileList> parse_file_list(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  auto record = json::Record::open(*value, {"schema", "files"}, "a file list");
  if (!record) return fail(record.error());
  auto schema = record->required_u32("schema");
  if (!schema) return fail(schema.error());
  auto files = record->required("files");
  if (!files) return fail(files.error());
  const json::Array* array = (*files)->array();
  if (array == nullptr) {
    return fail(fmt::format("invalid type for field `files`: {}, expected an array", (*files)->describe()));
  }
  FileList list{*schema, {}};
  list.files.reserve(array->size());
  for (const json::Value& element : *array) {
    // One bad entry fails the whole list, so a caller never gets a shortened one.
    auto entry = parse_file_entry(element);
    if (!entry) return fail(entry.error());
    list.files.push_back(std::move(*entry));
  }
  return list;
}

Status place_version(const std::filesystem::path& root, const std::filesystem::path& contents,
                     std::string_view version) {
  // The version names a folder; nothing but a version text may reach the rename.
  if (!is_valid_version(version)) return fail("invalid version");
  const std::filesystem::path versions = root / "versions";
  const std::filesystem::path target = version_folder(root, version);
  std::error_code ec;
  // Links are not followed, so even a dangling link under the version's name counts as present and
  // is moved aside.
  const auto status = std::filesystem::symlink_status(target, ec);
  if (ec || !std::filesystem::exists(status)) {
    if (auto s = rename_path(contents, target); !s) return s;
    // The pointer written next must never reach the disk before this rename.
    return sync_folder(versions);
  }

  // The aside folder is a sibling of the target, and its prefix lets prune_versions recognise it
  // if it is left behind.
  const std::filesystem::path aside = aside_path(versions, "replaced", version);
  if (auto s = rename_path(target, aside); !s) {
    return fail(
        Error(fmt::format("moving the old {} aside (is the game still running?)", version)).with_cause(s.error()));
  }
  // If the new folder cannot take the name, the old one is moved back. The result of that second
  // rename is dropped so that the caller sees the original error.
  if (auto s = rename_path(contents, target); !s) {
    (void)rename_path(aside, target);
    return s;
  }
  // On failure the old copy stays aside for the clean-up.
  if (auto s = sync_folder(versions); !s) return s;
  // Deleting waits until the renames are synced; otherwise a crash could bring back the old name
  // over a half-deleted folder. By now the new version is in place, so a failure is only logged.
  if (auto s = remove_tree(aside); !s) {
    log::warn(kLogTarget, "could not remove {} yet: {}", path_text(aside), s.error().chain_text());
  }
  return {};
}

Status remove_version_folder(const std::filesystem::path& root, std::string_view version) {
  // Without this check a text such as ".." would aim the rename, and then the deletion, at the
  // install root.
  if (!is_valid_version(version)) return fail("invalid version");
  const std::filesystem::path versions = root / "versions";
  const std::filesystem::path aside = aside_path(versions, "removed", version);
  if (auto s = rename_path(version_folder(root, version), aside); !s) return s;
  // The rename must be on disk before the first file inside goes.
  if (auto s = sync_folder(versions); !s) return s;
  return remove_tree(aside);
}

bool is_own_version_entry(const std::filesystem::path& entry) {
  const std::string name = path_text(entry.filename());
  return (name.starts_with(STAGING_PREFIX) || is_valid_version(name)) && is_real_folder(entry);
}

// Must not run while a release is being staged, because live staging folders carry the same prefix
// as leftovers.
Status prune_versions(const std::filesystem::path& root, const Pointer& pointer, const std::vector<std::string>& keep) {
  const std::filesystem::path versions = root / "versions";
  std::error_code ec;
  std::filesystem::directory_iterator it(versions, ec);
  if (ec) return fail(Error::from_error_code(ec));
  // The paths are collected before anything is removed, since removals rename and delete entries
  // in the very folder being listed.
  std::vector<std::filesystem::path> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(Error::from_error_code(ec));
    entries.push_back(it->path());
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without
  // reaching its own check and the error is caught here.
  if (ec) return fail(Error::from_error_code(ec));

  for (const std::filesystem::path& entry : entries) {
    const std::string name = path_text(entry.filename());
    if (name == pointer.current || (pointer.previous && name == *pointer.previous)) continue;
    if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    if (!is_own_version_entry(entry)) continue;
    const bool leftover = name.starts_with(STAGING_PREFIX);
    // A leftover already has an aside name and is deleted directly; remove_version_folder would
    // refuse that name as an invalid version.
    if (auto s = leftover ? remove_tree(entry) : remove_version_folder(root, name); !s) {
      log::warn(kLogTarget, "could not remove old version {} (may be in use): {}", name, s.error().chain_text());
    }
  }
  return {};
}

}  // namespace launcher::install
