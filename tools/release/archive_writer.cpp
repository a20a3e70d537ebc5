/*
 * Packs a list of entries into a tar.gz through libarchive or a ZIP through libzip, giving every
 * entry the same time and permission bits picked from its folder and executable flags.
 * entry_time() supplies a time suited to the mtime argument of both writers. The tar writer
 * streams each file's bytes inside its loop, while the ZIP writer only registers sources there and
 * leaves reading and compressing to zip_close(). Both keep the order of the list, look for an
 * interrupt before each entry, and release the library handle on every way out.
 */
#include "release/archive_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <zip.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "release/interrupt.h"
#include "release/system.h"

using launcher::Error;
using launcher::fail;
using launcher::Result;
using launcher::Status;

namespace release {

namespace {

constexpr std::time_t DEFAULT_ENTRY_TIME = 946684800;  // 2000-01-01 00:00:00 UTC
constexpr std::time_t FIRST_DOS_TIME = 315532800;      // 1980-01-01 00:00:00 UTC, the first time ZIP can hold
// The Unix file types a ZIP entry's attributes hold, whatever system writes it.
constexpr std::uint32_t UNIX_FOLDER = 0040000;
constexpr std::uint32_t UNIX_FILE = 0100000;

// libzip takes file names in UTF-8 on every system.
std::string utf8_name(const std::filesystem::path& path) {
  // u8string() yields char8_t text in C++20, which does not convert to std::string by itself,
  // hence the copy unit by unit.
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

// The ZIP entry time in MS-DOS form, taken in UTC so that the archive does
// not depend on the machine's time zone (libzip's own setter uses local time).
void dos_time(std::time_t t, zip_uint16_t& time, zip_uint16_t& date) {
  if (t < FIRST_DOS_TIME) t = FIRST_DOS_TIME;
  std::tm tm = utc_time(t);
  // The year field has seven bits counted from 1980, so 1980 + 127 = 2107 is its top; a later year
  // would spill out of the 16-bit date.
  if (tm.tm_year + 1900 > 2107) {  // the last year ZIP can hold
    tm.tm_year = 2107 - 1900, tm.tm_mon = 11, tm.tm_mday = 31, tm.tm_hour = 23, tm.tm_min = 59, tm.tm_sec = 58;
  }
  // Five bits are left for seconds, so they are stored halved: 13:45:31 packs to (13 << 11) | (45
  // << 5) | 15 = 28079 and reads back as 13:45:30.
  time = static_cast<zip_uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  // 2000-01-01 packs to (20 << 9) | (1 << 5) | 1 = 10273; tm_mon counts from 0 and ZIP months from
  // 1.
  date = static_cast<zip_uint16_t>(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

}  // namespace

Result<std::time_t> entry_time() {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  // An empty variable counts as unset rather than as a malformed number.
  if (value == nullptr || *value == '\0') return DEFAULT_ENTRY_TIME;
  const std::string_view text(value);
  long long seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole text must be one number: "12x" leaves end short of the text's end, a value too large
  // for long long sets ec, and "-5" parses but is turned away by the sign test.
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 0)
    return fail(fmt::format("SOURCE_DATE_EPOCH \"{}\": a count of seconds since 1970-01-01 00:00:00 UTC", text));
  return static_cast<std::time_t>(seconds);
}

// Nothing here closes fd, so it stays the caller's to close, and after an error it may already
// hold part of an archive.
Status write_tar_gz(const std::vector<Entry>& entries, std::time_t mtime, int fd) {
  archive* a = archive_write_new();
  if (a == nullptr) return fail("out of memory");
  // For errors libarchive reports itself. The message belongs to the handle, so it must be read
  // before archive_write_free().
  auto failure = [&](std::string context) {
    Error e = Error(archive_error_string(a) ? archive_error_string(a) : "unknown archive error").wrap(context);
    archive_write_free(a);
    return fail(std::move(e));
  };
  // For errors that arise outside libarchive, such as an interrupt or an unreadable source, where
  // the handle has no message to give.
  auto stop = [&](Error error) {
    archive_write_free(a);
    return fail(std::move(error));
  };
  // "!timestamp" keeps the time of writing out of the gzip header.
  if (archive_write_add_filter_gzip(a) != ARCHIVE_OK ||
      archive_write_set_filter_option(a, "gzip", "timestamp", nullptr) != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(a) != ARCHIVE_OK)
    return failure("setting up the tar.gz writer");
  if (archive_write_open_fd(a, fd) != ARCHIVE_OK) return failure("opening the tar.gz archive");

  std::vector<char> buffer(1 << 16);
  for (const Entry& entry : entries) {
    if (Status s = check_interrupted(); !s) return stop(s.error());
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname_utf8(e, entry.name.c_str());
    archive_entry_set_filetype(e, entry.folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, entry.folder || entry.executable ? 0755 : 0644);
    // A tar header comes before its data and states the length, so the size is fixed here and the
    // copy loop below has to deliver exactly that many bytes.
    archive_entry_set_size(e, entry.folder ? 0 : static_cast<la_int64_t>(entry.size));
    archive_entry_set_mtime(e, mtime, 0);
    int rc = archive_write_header(a, e);
    archive_entry_free(e);
    // Anything but ARCHIVE_OK ends the run, so a mere warning from libarchive also fails the
    // archive.
    if (rc != ARCHIVE_OK) return failure(fmt::format("adding {}", entry.name));
    if (entry.folder) continue;

    // Opening a stream need not set errno; clearing it first keeps an older, unrelated error out
    // of the message.
    errno = 0;
    std::ifstream in(entry.source, std::ios::binary);
    if (!in)
      return stop((errno != 0 ? Error::from_errno(errno) : Error("cannot open it"))
                      .wrap(fmt::format("opening {}", entry.source.string())));
    std::uint64_t copied = 0;
    for (;;) {
      if (Status s = check_interrupted(); !s) return stop(s.error());
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const std::streamsize n = in.gcount();
      // A short last block arrives with eof already set, so the next round reads nothing and
      // leaves by the line below. Nothing read without eof means the read itself failed.
      if (n == 0 && !in.eof()) return stop(Error(fmt::format("reading {} failed", entry.source.string())));
      if (n == 0) break;
      // More bytes than listed would make an entry whose data runs past its
      // declared size.
      if (copied + static_cast<std::uint64_t>(n) > entry.size) break;
      if (archive_write_data(a, buffer.data(), static_cast<std::size_t>(n)) != n)
        return failure(fmt::format("adding {}", entry.name));
      copied += static_cast<std::uint64_t>(n);
    }
    // A source that shrank ends the loop early: listed at 120 bytes but holding 100, it leaves
    // copied at 100 and the archive is given up.
    if (copied != entry.size)
      return stop(Error(fmt::format("{} changed while it was being archived", entry.source.string())));
  }
  // Closing writes the end of the archive and flushes gzip, so it is done apart from the free to
  // have its result checked.
  if (archive_write_close(a) != ARCHIVE_OK) return failure("finishing the tar.gz archive");
  archive_write_free(a);
  return {};
}

Status write_zip(const std::vector<Entry>& entries, std::time_t mtime, const std::filesystem::path& path) {
  int code = 0;
  // ZIP_TRUNCATE ignores the entries of an archive already at the path; without it the new ones
  // would be added to the old.
  zip_t* z = zip_open(utf8_name(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (z == nullptr) {
    // With no handle to ask, the message is built from the code zip_open() left, and read before
    // zip_error_fini() releases it.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Error e = Error(zip_error_strerror(&error)).wrap(fmt::format("creating {}", path.string()));
    zip_error_fini(&error);
    return fail(std::move(e));
  }
  auto failure = [&](std::string context) {
    Error e = Error(zip_strerror(z)).wrap(std::move(context));
    zip_discard(z);
    return fail(std::move(e));
  };
  // libzip compresses while it closes the archive; a signal cancels that,
  // and libzip removes its own temporary file.
  zip_register_cancel_callback_with_state(
      z, [](zip_t*, void*) -> int { return interrupted() ? 1 : 0; }, nullptr, nullptr);
  zip_uint16_t dos_clock = 0, dos_day = 0;
  dos_time(mtime, dos_clock, dos_day);
  for (const Entry& entry : entries) {
    if (Status s = check_interrupted(); !s) {
      zip_discard(z);
      return fail(s.error());
    }
    zip_int64_t index = -1;
    std::uint32_t mode = 0;
    if (entry.folder) {
      index = zip_dir_add(z, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
      mode = UNIX_FOLDER | 0755;
    } else {
      // The length -1 means up to the end of the file. The data is read during zip_close(), so the
      // source files must stay in place until then.
      zip_source_t* source = zip_source_file(z, utf8_name(entry.source).c_str(), 0, -1);
      if (source == nullptr) return failure(fmt::format("reading {}", entry.source.string()));
      index = zip_file_add(z, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      // The archive owns the source only once zip_file_add() succeeds; after a failure it is still
      // ours to free.
      if (index < 0) zip_source_free(source);
      mode = UNIX_FILE | (entry.executable ? 0755 : 0644);
    }
    if (index < 0) return failure(fmt::format("adding {}", entry.name));
    auto i = static_cast<zip_uint64_t>(index);
    if (!entry.folder && zip_set_file_compression(z, i, ZIP_CM_DEFLATE, 0) != 0)
      return failure(fmt::format("compressing {}", entry.name));
    // The Unix mode sits in the upper 16 bits of the attributes: an executable's 0100755 is 0x81ED
    // and is stored as 0x81ED0000.
    if (zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(mode) << 16) != 0)
      return failure(fmt::format("marking {}", entry.name));
    if (zip_file_set_dostime(z, i, dos_clock, dos_day, 0) != 0) return failure(fmt::format("dating {}", entry.name));
  }
  if (zip_close(z) != 0) {
    // A failed close leaves the handle open, so both paths discard it. The interrupt is looked at
    // first, so that a cancelled close is reported as an interrupt and not as a libzip error.
    if (Status s = check_interrupted(); !s) {
      zip_discard(z);
      return fail(s.error());
    }
    return failure(fmt::format("writing {}", path.string()));
  }
  return {};
}

}  // namespace release
