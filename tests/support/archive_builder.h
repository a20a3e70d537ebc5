// Builders for real test archives: ZIP through libzip, tar.gz through
// libarchive (Linux builds only), plus the raw pieces (tar headers, gzip streams, ZIP field
// patches) needed to make archives that no well-behaved packer would write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher::test {

enum class EntryType { file, folder, symlink, hardlink, fifo, char_device, block_device };

struct ArchiveEntry {
  std::string name;
  std::string data;  // files only
  EntryType type = EntryType::file;
  std::uint32_t mode = 0644;  // permission bits
  std::string link_target;    // links only
};

// A file entry with the given contents.
inline ArchiveEntry file_entry(std::string name, std::string data, std::uint32_t mode = 0644) {
  return ArchiveEntry{std::move(name), std::move(data), EntryType::file, mode, {}};
}
inline ArchiveEntry folder_entry(std::string name) {
  return ArchiveEntry{std::move(name), {}, EntryType::folder, 0755, {}};
}

// The Unix file-type bits (as in st_mode) of an entry type, as ZIP external
// attributes and tar headers carry them.
std::uint32_t unix_type_bits(EntryType type);

// Fails the running test with `what` and ends the builder that met it.
[[noreturn]] void archive_builder_failed(const std::string& what);

enum class ZipMethod { deflate, store };

// Writes a ZIP whose entries carry Unix types and permissions in their
// external attributes (made on Unix). Folder names should end in "/".
void write_zip(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries,
               ZipMethod method = ZipMethod::deflate);

enum class TarFormat { pax, ustar, gnu };

// Writes a gzip-compressed tar.
void write_tar_gz(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries,
                  TarFormat format = TarFormat::pax);

// One 512-byte ustar header. Sizes above the octal field's range are written
// in base-256, as GNU tar does; `mode_field` replaces the octal mode when set.
std::string tar_header(std::string_view name, std::uint64_t size, char typeflag = '0', std::uint32_t mode = 0644,
                       std::string_view mode_field = {});
// Two zero blocks: the end of a tar stream.
std::string tar_end();
// `data` padded with zeros to whole 512-byte blocks.
std::string tar_padded(std::string_view data);
// A pax extended header ('x') with its records ("key=value") for the entry
// that follows. Values go in as given, without a "hdrcharset" record, as
// bsdtar writes UTF-8 names and owners.
std::string tar_pax_header(const std::vector<std::pair<std::string, std::string>>& records);
// Writes `bytes` gzip-compressed.
void write_gzip(const std::filesystem::path& path, std::string_view bytes);

// Field patches of the ZIP at `path`, applied to entry `index` (central
// directory order) in both the central and the local header.
void zip_set_uncompressed_size(const std::filesystem::path& path, std::size_t index, std::uint32_t size);
void zip_set_crc(const std::filesystem::path& path, std::size_t index, std::uint32_t crc);
void zip_set_method(const std::filesystem::path& path, std::size_t index, std::uint16_t method);
void zip_set_flags(const std::filesystem::path& path, std::size_t index, std::uint16_t flags);
// Replaces the stored name bytes of entry `index` in both headers; the
// length must stay the same.
void zip_set_name(const std::filesystem::path& path, std::size_t index, std::string_view name);
// Central directory only: made-by system (upper byte) and external attributes.
void zip_set_attributes(const std::filesystem::path& path, std::size_t index, std::uint8_t system,
                        std::uint32_t attributes);

// Every path below `folder`, relative to it, sorted; links are listed, not followed.
std::vector<std::string> list_tree(const std::filesystem::path& folder);

}  // namespace launcher::test
