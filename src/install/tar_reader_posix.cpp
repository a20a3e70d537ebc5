// tar.gz archives: ISA-L inflates the gzip layer, libarchive parses the tar
// stream above it.
#include <archive.h>
#include <archive_entry.h>

#include <cerrno>

#include "core/utf8.h"
#include "install/archive.h"
#include "install/entry_reader.h"
#include "install/files.h"
#include "install/gzip_stream.h"

namespace launcher::install {
namespace {

struct TarArchive {
  archive* handle = archive_read_new();
  ~TarArchive() { archive_read_free(handle); }
};

Error tar_error_of(archive* a) {
  const char* text = archive_error_string(a);
  return Error(text != nullptr ? text : "damaged archive");
}

class TarEntryData final : public EntryData {
 public:
  explicit TarEntryData(archive* a) : archive_(a) {}
  Status open() override { return {}; }
  Result<std::size_t> read(std::span<std::byte> buffer) override {
    for (;;) {
      const la_ssize_t n = archive_read_data(archive_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (n != ARCHIVE_RETRY) return fail(tar_error_of(archive_));
    }
  }

 private:
  archive* archive_;
};

// libarchive parses the tar stream; the gzip layer underneath is ours.
la_ssize_t read_inflated(archive* a, void* client, const void** buffer) {
  auto* stream = static_cast<GzipStream*>(client);
  auto bytes = stream->next();
  if (!bytes) {
    archive_set_error(a, EINVAL, "%s", bytes.error().message().c_str());
    return ARCHIVE_FATAL;
  }
  *buffer = bytes->data();
  return static_cast<la_ssize_t>(bytes->size());
}

}  // namespace

Status read_tar_gz(const std::filesystem::path& archive_path, EntrySink& sink) {
  auto fd = open_for_reading(archive_path);
  if (!fd) return fail(fd.error());
  GzipStream stream(std::move(*fd));

  TarArchive archive;
  if (archive.handle == nullptr) return fail("out of memory");
  archive_read_support_format_tar(archive.handle);
  if (archive_read_open(archive.handle, &stream, nullptr, read_inflated, nullptr) != ARCHIVE_OK) {
    return fail(tar_error_of(archive.handle));
  }

  std::uint64_t entries = 0;
  for (;;) {
    archive_entry* header = nullptr;
    const int r = archive_read_next_header(archive.handle, &header);
    if (r == ARCHIVE_EOF) break;
    if (++entries > MAX_ARCHIVE_ENTRIES) return fail("too many archive entries");
    // A warning still hands over a whole entry. The usual one: the program
    // runs in the "C" locale, so libarchive cannot convert a UTF-8 name or
    // owner (pax headers) and keeps the bytes as stored; the checks below
    // apply to those bytes, and owners are never used.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(tar_error_of(archive.handle));

    const auto type = archive_entry_filetype(header);
    if (archive_entry_hardlink(header) != nullptr || archive_entry_symlink(header) != nullptr ||
        (type != AE_IFREG && type != AE_IFDIR)) {
      return fail("archive links/devices are forbidden");
    }

    const char* raw_name = archive_entry_pathname(header);
    EntryInfo entry;
    entry.name = raw_name != nullptr ? raw_name : "";
    if (!is_valid_utf8(entry.name)) return fail("non-UTF-8 archive path");
    entry.folder = type == AE_IFDIR;
    entry.executable = (archive_entry_mode(header) & 0111) != 0;
    const la_int64_t size = archive_entry_size_is_set(header) != 0 ? archive_entry_size(header) : 0;
    entry.declared_size = size > 0 ? static_cast<std::uint64_t>(size) : 0;

    TarEntryData data(archive.handle);
    if (auto s = sink.add_entry(entry, data); !s) return fail(s.error());
    sink.report(stream.consumed());
  }
  // The tar reader stops at its end marker; read the gzip stream to its end
  // too, so its checksum and length are checked and a cut-off file is noticed.
  for (;;) {
    auto rest = stream.next();
    if (!rest) return fail(rest.error());
    if (rest->empty()) break;
  }
  return {};
}

}  // namespace launcher::install
