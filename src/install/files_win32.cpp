#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>

#include <string>
#include <string_view>
#include <system_error>

#include "core/atomic_file.h"
#include "core/win32.h"
#include "install/files.h"

namespace launcher::install {
namespace {

Result<UniqueFd> wrap(HANDLE handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) return fail(win32::last_error());
  const int fd = win32::descriptor_of(handle, flags);
  if (fd < 0) return fail(Error::from_errno(EMFILE));
  return UniqueFd(fd);
}

// Closes a directory listing with the call that belongs to it.
struct Listing {
  HANDLE handle;
  ~Listing() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};

// Deletes `path` and, for a real folder, everything below it. A link or
// junction is removed itself and never followed, so nothing outside the tree
// is touched; a cloud placeholder or a deduplicated folder is a real folder,
// emptied first. A read-only file is made writable first, as Explorer does,
// because DeleteFileW refuses it.
Status remove_entry(const win32::LongPath& path, const win32::EntryKind& kind) {
  if (kind.real_folder()) {
    WIN32_FIND_DATAW found{};
    Listing listing{FindFirstFileExW((path.wide() + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH)};
    if (listing.handle == INVALID_HANDLE_VALUE) return fail(win32::last_error());
    do {
      const std::wstring_view child = found.cFileName;
      if (child == L"." || child == L"..") continue;
      if (auto s = remove_entry(path / child, win32::entry_kind(found)); !s) return s;
    } while (FindNextFileW(listing.handle, &found));
    if (GetLastError() != ERROR_NO_MORE_FILES) return fail(win32::last_error());
  }
  if (kind.folder()) {
    // Emptied above (a link holds nothing), so "not empty" means a deleted
    // file whose name lasts until another program closes it.
    const auto remove = [&] { return RemoveDirectoryW(path.c_str()); };
    if (!win32::retry_while_held(remove, win32::Held::entry_of_emptied_folder)) return fail(win32::last_error());
    return {};
  }
  if ((kind.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    (void)SetFileAttributesW(path.c_str(), kind.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (!win32::retry_while_held([&] { return DeleteFileW(path.c_str()); })) return fail(win32::last_error());
  return {};
}

// Block cloning, which ReFS alone has among Windows' file systems; the SDK
// this build uses does not name it yet.
constexpr DWORD SUPPORTS_BLOCK_REFCOUNTING = 0x08000000;  // FILE_SUPPORTS_BLOCK_REFCOUNTING
constexpr DWORD DUPLICATE_EXTENTS_TO_FILE = CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 209, METHOD_BUFFERED, FILE_WRITE_DATA);
constexpr DWORD GET_INTEGRITY_INFORMATION = CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 159, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD SET_INTEGRITY_INFORMATION =
    CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 160, METHOD_BUFFERED, FILE_READ_DATA | FILE_WRITE_DATA);
struct DuplicateExtents {
  HANDLE source;
  LARGE_INTEGER source_offset;
  LARGE_INTEGER target_offset;
  LARGE_INTEGER length;
};
struct IntegrityInformation {
  WORD checksum_algorithm;
  WORD reserved;
  DWORD flags;
  DWORD checksum_chunk_size;
  DWORD cluster_size;
};
struct SetIntegrity {
  WORD checksum_algorithm;
  WORD reserved;
  DWORD flags;
};

bool control(HANDLE file, DWORD code, const void* in, DWORD in_size, void* out = nullptr, DWORD out_size = 0) {
  DWORD returned = 0;
  return DeviceIoControl(file, code, const_cast<void*>(in), in_size, out, out_size, &returned, nullptr) != 0;
}

// Gives the new file `target` the clusters of `source` without writing them:
// both share them until either is written. False, with nothing left at
// `target`, where the volume cannot clone (every volume but ReFS) or refuses
// this clone; the caller then links or copies. An existing `target` is an error.
Result<bool> clone_blocks(const win32::LongPath& source, const win32::LongPath& target) {
  win32::UniqueHandle from(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // A source that cannot be opened so (another program writing it) may still be linked.
  if (!from.valid()) return false;
  DWORD volume_flags = 0;
  if (!GetVolumeInformationByHandleW(from.get(), nullptr, 0, nullptr, nullptr, &volume_flags, nullptr, 0) ||
      (volume_flags & SUPPORTS_BLOCK_REFCOUNTING) == 0) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  IntegrityInformation integrity{};
  if (!GetFileInformationByHandle(from.get(), &info) ||
      !control(from.get(), GET_INTEGRITY_INFORMATION, nullptr, 0, &integrity, sizeof integrity) ||
      integrity.cluster_size == 0) {
    return false;
  }
  win32::UniqueHandle to(CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!to.valid()) return fail(win32::last_error());
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // A clone covers whole clusters: the last one reaches past the end of the
  // file, which the end set first keeps where it is. ReFS clones at most
  // 4 GiB less a cluster in one call.
  const std::uint64_t cluster = integrity.cluster_size;
  const std::uint64_t whole = (size + cluster - 1) / cluster * cluster;
  const std::uint64_t step = ((std::uint64_t{1} << 32) - cluster) / cluster * cluster;
  const SetIntegrity same_integrity{integrity.checksum_algorithm, 0, integrity.flags};
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  bool done = ((info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0 ||
               control(to.get(), FSCTL_SET_SPARSE, nullptr, 0)) &&
              control(to.get(), SET_INTEGRITY_INFORMATION, &same_integrity, sizeof same_integrity) &&
              SetFileInformationByHandle(to.get(), FileEndOfFileInfo, &end, sizeof end);
  for (std::uint64_t at = 0; done && at < whole; at += step) {
    DuplicateExtents extents{from.get(), {}, {}, {}};
    extents.source_offset.QuadPart = extents.target_offset.QuadPart = static_cast<LONGLONG>(at);
    extents.length.QuadPart = static_cast<LONGLONG>(std::min(step, whole - at));
    done = control(to.get(), DUPLICATE_EXTENTS_TO_FILE, &extents, sizeof extents);
  }
  if (done && FlushFileBuffers(to.get())) return true;
  // The half-made clone goes with its handle.
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (!SetFileInformationByHandle(to.get(), FileDispositionInfo, &dispose, sizeof dispose)) {
    return fail(win32::last_error());
  }
  return false;
}

}  // namespace

// Windows has no execute bit: `executable` changes nothing. CREATE_NEW never
// opens an existing entry, links included.
Result<UniqueFd> create_new_file(const std::filesystem::path& path, bool /*executable*/) {
  return wrap(CreateFileW(win32::long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
              0);
}

Result<UniqueFd> open_for_reading(const std::filesystem::path& path) {
  auto fd = wrap(
      CreateFileW(win32::long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
      _O_RDONLY);
  if (!fd) return fd;
  // Folders open only with backup semantics, so what opened is a file or a
  // device; devices are refused.
  if (GetFileType(win32::handle_of(fd->get())) != FILE_TYPE_DISK)
    return fail(win32::error_from(ERROR_INVALID_FUNCTION));
  return fd;
}

Result<std::uint64_t> file_length(const UniqueFd& file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(win32::handle_of(file.get()), &size)) return fail(win32::last_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::size_t> read_some(const UniqueFd& file, std::span<std::byte> buffer) {
  DWORD n = 0;
  const DWORD want = buffer.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(buffer.size());
  if (!ReadFile(win32::handle_of(file.get()), buffer.data(), want, &n, nullptr)) {
    if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
    return fail(win32::last_error());
  }
  return static_cast<std::size_t>(n);
}

Result<std::size_t> read_at(const UniqueFd& file, std::uint64_t offset, std::span<std::byte> buffer) {
  // A read at an offset moves a synchronous handle's position too: it is put back afterwards.
  const HANDLE handle = win32::handle_of(file.get());
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT)) return fail(win32::last_error());
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  const DWORD want = buffer.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(buffer.size());
  const bool read = ReadFile(handle, buffer.data(), want, &n, &at) != 0;
  const DWORD read_error = GetLastError();
  if (!SetFilePointerEx(handle, position, nullptr, FILE_BEGIN)) return fail(win32::last_error());
  if (!read) {
    if (read_error == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail(win32::error_from(read_error));
  }
  return static_cast<std::size_t>(n);
}

// Windows has no call to start writing a file out early.
void start_writeback(const UniqueFd& /*file*/) {}

Status flush_and_close(UniqueFd file) {
  if (auto s = sync_file(file.get()); !s) return s;
  if (_close(file.release()) != 0) return fail(Error::from_errno(errno));
  return {};
}

// The C runtime's descriptors run out at 8192; the system's handles do not.
std::size_t open_file_budget() { return 64; }

Status create_folder(const std::filesystem::path& path) {
  if (!CreateDirectoryW(win32::long_path(path).c_str(), nullptr)) return fail(win32::last_error());
  return {};
}

Status make_folders(const std::filesystem::path& path) { return win32::make_folders(win32::long_path(path)); }

bool is_real_folder(const std::filesystem::path& path) {
  Result<win32::EntryKind> kind = win32::entry_kind(win32::long_path(path));
  return kind && kind->real_folder();
}

bool is_existing_file(const std::filesystem::path& path) {
  // Following links: the attributes of what a handle opens.
  win32::UniqueHandle file(CreateFileW(win32::long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  return file.valid() && GetFileInformationByHandle(file.get(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && GetFileType(file.get()) == FILE_TYPE_DISK;
}

Status remove_tree(const std::filesystem::path& path) {
  const win32::LongPath name = win32::long_path(path);
  Result<win32::EntryKind> kind = win32::entry_kind(name);
  if (!kind) {
    if (kind.error().io_category() == IoCategory::not_found) return {};
    return fail(kind.error());
  }
  return remove_entry(name, *kind);
}

Status remove_folder_if_empty(const std::filesystem::path& path) {
  const win32::LongPath name = win32::long_path(path);
  if (win32::retry_while_held([&] { return RemoveDirectoryW(name.c_str()); })) return {};
  const DWORD code = GetLastError();
  if (code == ERROR_DIR_NOT_EMPTY || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  return fail(win32::error_from(code));
}

Status remove_file(const std::filesystem::path& path) {
  const win32::LongPath name = win32::long_path(path);
  if (!win32::retry_while_held([&] { return DeleteFileW(name.c_str()); })) return fail(win32::last_error());
  return {};
}

Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Files are replaced in place. MOVEFILE_REPLACE_EXISTING is refused for a
  // folder, and so is write-through: anything listed as a folder (a real
  // one, a placeholder, a link or a junction to one) moves without either.
  const win32::LongPath source = win32::long_path(from);
  const win32::LongPath target = win32::long_path(to);
  Result<win32::EntryKind> kind = win32::entry_kind(source);
  const DWORD flags = kind && kind->folder() ? 0 : MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (!win32::retry_while_held([&] { return MoveFileExW(source.c_str(), target.c_str(), flags); })) {
    return fail(win32::last_error());
  }
  return {};
}

Result<SharedAs> clone_link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  const win32::LongPath source = win32::long_path(from);
  const win32::LongPath target = win32::long_path(to);
  Result<bool> cloned = clone_blocks(source, target);
  if (!cloned) return fail(cloned.error());
  if (*cloned) return SharedAs::clone;
  if (CreateHardLinkW(target.c_str(), source.c_str(), nullptr)) return SharedAs::link;
  if (GetLastError() == ERROR_ALREADY_EXISTS) return fail(win32::last_error());
  // FAT and exFAT have no links, and none crosses volumes: a copy, refusing an existing target.
  if (!CopyFileW(source.c_str(), target.c_str(), TRUE)) return fail(win32::last_error());
  // Like an assembled file, the copy is on disk before the version is switched to.
  if (auto s = flush_file(to); !s) return fail(s.error());
  return SharedAs::copy;
}

std::string zip_file_name(const std::filesystem::path& path) { return win32::narrow(win32::long_path(path).wide()); }

}  // namespace launcher::install
