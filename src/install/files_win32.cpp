#include <fcntl.h>
#include <io.h>

#include <string>
#include <string_view>
#include <system_error>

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

// Windows has no call to read a range of a file early; its cache manager
// reads ahead by itself once a file is read in order.
void read_ahead(const UniqueFd& /*file*/, std::uint64_t /*offset*/, std::uint64_t /*length*/) {}
bool can_read_ahead() { return false; }

// Windows has no call to start writing a file out early.
void start_writeback(const UniqueFd& /*file*/) {}

Status flush_and_close(UniqueFd file) {
  if (auto s = sync_file(file.get()); !s) return s;
  if (_close(file.release()) != 0) return fail(Error::from_errno(errno));
  return {};
}

// The C runtime's descriptors run out at 8192; the system's handles do not.
std::size_t open_file_budget() { return 64; }

Status write_file_durably(const std::filesystem::path& path, std::string_view contents) {
  auto fd = wrap(CreateFileW(win32::long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
                 0);
  if (!fd) return fail(fd.error());
  if (auto s = write_all(fd->get(), contents); !s) return s;
  return flush_and_close(std::move(*fd));
}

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

Status link_or_copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const win32::LongPath source = win32::long_path(from);
  const win32::LongPath target = win32::long_path(to);
  if (CreateHardLinkW(target.c_str(), source.c_str(), nullptr)) return {};
  if (GetLastError() == ERROR_ALREADY_EXISTS) return fail(win32::last_error());
  // FAT and exFAT have no links, and none crosses volumes: a copy, refusing an existing target.
  if (!CopyFileW(source.c_str(), target.c_str(), TRUE)) return fail(win32::last_error());
  return {};
}

std::string zip_file_name(const std::filesystem::path& path) { return win32::narrow(win32::long_path(path).wide()); }

}  // namespace launcher::install
