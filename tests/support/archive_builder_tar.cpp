// The tar.gz half of the archive builders, through libarchive; Linux releases
// are the only ones in this form.
#include <archive.h>
#include <archive_entry.h>

#include "support/archive_builder.h"

namespace launcher::test {
namespace {

// The shared failure function does not return, so the code after each check may assume that the
// libarchive call before it succeeded.
[[noreturn]] void die(const std::string& what) { archive_builder_failed(what); }

}  // namespace

// Format and filter have to be chosen before the archive is opened, and each header has to precede
// its data. Entries go out in the order given, so a hard link belongs after the file it names.
void write_tar_gz(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries, TarFormat format) {
  archive* a = archive_write_new();
  switch (format) {
    case TarFormat::pax:
      archive_write_set_format_pax_restricted(a);
      break;
    case TarFormat::ustar:
      archive_write_set_format_ustar(a);
      break;
    case TarFormat::gnu:
      archive_write_set_format_gnutar(a);
      break;
  }
  archive_write_add_filter_gzip(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) die(archive_error_string(a));
  for (const ArchiveEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, unix_type_bits(e.type));
    // Keeps the permission, setuid, setgid and sticky bits and drops type bits, which are set
    // apart: 0100644 becomes 0644.
    archive_entry_set_perm(entry, e.mode & 07777);
    if (e.type == EntryType::symlink) archive_entry_copy_symlink(entry, e.link_target.c_str());
    if (e.type == EntryType::hardlink) archive_entry_copy_hardlink(entry, e.link_target.c_str());
    if (e.type == EntryType::char_device || e.type == EntryType::block_device) archive_entry_set_rdev(entry, 0x0103);
    const bool has_data = e.type == EntryType::file;
    // A tar header states the length ahead of the data, so the size must be known here. Entries
    // other than files get 0, because no data follows them.
    archive_entry_set_size(entry, has_data ? static_cast<la_int64_t>(e.data.size()) : 0);
    // libarchive's codes fall as severity rises: a warning still passes, while ARCHIVE_FAILED and
    // ARCHIVE_FATAL end the test.
    if (archive_write_header(a, entry) < ARCHIVE_WARN) die(archive_error_string(a));
    if (has_data && !e.data.empty() &&
        archive_write_data(a, e.data.data(), e.data.size()) != static_cast<la_ssize_t>(e.data.size())) {
      die(archive_error_string(a));
    }
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and flushes the gzip stream, so a full disk may show up
  // only here.
  if (archive_write_close(a) != ARCHIVE_OK) die(archive_error_string(a));
  archive_write_free(a);
}

void write_gzip(const std::filesystem::path& path, std::string_view bytes) {
  // libarchive's "raw" format writes one entry's bytes through the gzip filter.
  archive* a = archive_write_new();
  // Raw output has no header or padding of its own, so tar blocks put together by hand decompress
  // to exactly the bytes passed in.
  archive_write_set_format_raw(a);
  archive_write_add_filter_gzip(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) die(archive_error_string(a));
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "raw");
  // The raw writer accepts only a regular file.
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
  if (archive_write_header(a, entry) != ARCHIVE_OK) die(archive_error_string(a));
  if (!bytes.empty() && archive_write_data(a, bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size())) {
    die(archive_error_string(a));
  }
  archive_entry_free(entry);
  if (archive_write_close(a) != ARCHIVE_OK) die(archive_error_string(a));
  archive_write_free(a);
}

}  // namespace launcher::test
