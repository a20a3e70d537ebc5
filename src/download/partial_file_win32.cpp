/*
 * Keeps the partial file behind a Win32 handle stored as an integer in native_;
 * INVALID_HANDLE_VALUE is the same -1 that marks a closed file. Reads and writes take their
 * position from an OVERLAPPED built for each call. The handle is opened without
 * FILE_FLAG_OVERLAPPED, so those calls still finish before they return.
 */
#include <system_error>

#include "core/win32.h"
#include "download/partial_file.h"

namespace launcher::download {
namespace {

HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED overlapped{};
  // The offset is split into 32-bit halves: 5 GiB, 0x140000000, gives Offset 0x40000000 and
  // OffsetHigh 1.
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

}  // namespace

Result<PartialFile> PartialFile::open(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(Error::from_error_code(ec));
  // Delete sharing lets a clean-up remove a stale partial file another
  // launcher process still has open, as unlinking it does on Linux.
  HANDLE handle = CreateFileW(win32::long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  // Write sharing is not granted, so a second open of the same file fails here while the first is
  // still open.
  if (handle == INVALID_HANDLE_VALUE) return fail(win32::last_error());
  return PartialFile(reinterpret_cast<std::intptr_t>(handle));
}

void PartialFile::close() {
  if (native_ != -1) CloseHandle(handle_of(std::exchange(native_, -1)));
}

Result<std::uint64_t> PartialFile::length() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_of(native_), &size)) return fail(win32::last_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::size_t> PartialFile::read_at(std::uint64_t offset, std::span<std::byte> buffer) const {
  OVERLAPPED overlapped = at(offset);
  DWORD n = 0;
  // ReadFile takes a 32-bit count, so the size is capped at 1 GiB before narrowing; a larger
  // buffer gets a short read.
  const DWORD want = buffer.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(buffer.size());
  if (!ReadFile(handle_of(native_), buffer.data(), want, &n, &overlapped)) {
    // With an explicit position, a read starting at the end fails with this code, which becomes
    // the 0 that callers expect.
    if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail(win32::last_error());
  }
  return static_cast<std::size_t>(n);
}

Status PartialFile::write_at(std::uint64_t offset, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    OVERLAPPED overlapped = at(offset);
    DWORD n = 0;
    // The same cap splits large writes: 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    if (!WriteFile(handle_of(native_), bytes.data(), chunk, &n, &overlapped)) return fail(win32::last_error());
    offset += n;
    bytes = bytes.subspan(n);
  }
  return {};
}

Status PartialFile::truncate(std::uint64_t length) {
  // Sets the end directly, with no need to move the file pointer there first.
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFileInformationByHandle(handle_of(native_), FileEndOfFileInfo, &end, sizeof end)) {
    return fail(win32::last_error());
  }
  return {};
}

// Windows has no call to start writing a range out early; the final flush does it all.
void PartialFile::start_write_back(std::uint64_t /*offset*/, std::uint64_t /*length*/) const {}

Status PartialFile::flush() {
  // FlushFileBuffers needs a handle with write access, which open requests.
  if (!FlushFileBuffers(handle_of(native_))) return fail(win32::last_error());
  return {};
}

}  // namespace launcher::download
