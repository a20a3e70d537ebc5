/*
 * Finds the fixed file version in a Windows program's bytes without loading the program.
 * read_image checks the headers and collects the section table; pe_file_version then turns the
 * resource section's address into a file offset, walks the type, name and language directories
 * with directory_entry and reads the version block at the end of that path. Multi-byte numbers go
 * through Reader, so a read past the end gives an empty optional. Two kinds of position are in
 * play: image addresses (RVAs), which offset_of translates, and offsets counted from the start of
 * the resource section.
 */
#include "release/pe_version.h"

#include <cstring>
#include <optional>
#include <vector>

using launcher::fail;
using launcher::Result;

namespace release {

namespace {

constexpr std::uint32_t RT_VERSION = 16;
constexpr std::uint32_t FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD;
constexpr std::size_t RESOURCE_DIRECTORY_INDEX = 2;

// Little-endian reads that fail instead of running past the end.
struct Reader {
  std::string_view bytes;
  std::optional<std::uint32_t> u16(std::size_t at) const {
    // Subtracting from the size, not adding 2 to `at`, keeps a huge offset from wrapping past the
    // test. With 10 bytes, at = 8 passes and at = 9 fails.
    if (at > bytes.size() || bytes.size() - at < 2) return std::nullopt;
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  }
  std::optional<std::uint32_t> u32(std::size_t at) const {
    std::optional<std::uint32_t> low = u16(at), high = u16(at + 2);
    if (!low || !high) return std::nullopt;
    return *low | *high << 16;
  }
};

// `size` is the section's size in memory, `file_size` the bytes really present, which read_image
// has cut at the end of the file.
struct Section {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
  std::uint32_t file_offset = 0;
  std::uint32_t file_size = 0;
};

struct PeImage {
  std::vector<Section> sections;
  // Zero means no resource directory; pe_file_version reports that as no version resource.
  std::uint32_t resource_rva = 0;
  std::uint32_t resource_size = 0;

  // The file offset of `rva` when `length` bytes from it lie in one section's data.
  std::optional<std::size_t> offset_of(std::uint32_t rva, std::uint32_t length) const {
    for (const Section& s : sections) {
      // Only bytes that are both in memory and in the file can be mapped: size 0x1800 with
      // file_size 0x1000 gives 0x1000. A memory size of 0 falls back to the file size.
      const std::uint32_t extent = std::min(s.size == 0 ? s.file_size : s.size, s.file_size);
      // Each subtraction is guarded by the test before it, so none wraps. With s.rva 0x3000 and
      // extent 0x200, rva 0x31F0 has room for 16 bytes and no more.
      if (rva >= s.rva && rva - s.rva <= extent && extent - (rva - s.rva) >= length)
        return static_cast<std::size_t>(s.file_offset) + (rva - s.rva);
    }
    return std::nullopt;
  }
};

std::optional<PeImage> read_image(const Reader& r) {
  if (r.bytes.size() < 64 || r.bytes.substr(0, 2) != "MZ") return std::nullopt;
  std::optional<std::uint32_t> pe = r.u32(0x3c);
  // 24 bytes are the 4 of the signature and the 20 of the COFF header, which the reads below rely
  // on.
  if (!pe || *pe > r.bytes.size() || r.bytes.size() - *pe < 24 ||
      r.bytes.substr(*pe, 4) != std::string_view("PE\0\0", 4))
    return std::nullopt;
  const std::size_t coff = *pe + 4;
  std::optional<std::uint32_t> section_count = r.u16(coff + 2), optional_size = r.u16(coff + 16);
  const std::size_t optional_header = coff + 20;
  std::optional<std::uint32_t> magic = r.u16(optional_header);
  if (!section_count || !optional_size || !magic) return std::nullopt;
  // PE32 and PE32+ keep their data directories at different places.
  std::size_t directories = 0;
  if (*magic == 0x10b) {
    directories = optional_header + 96;
  } else if (*magic == 0x20b) {
    directories = optional_header + 112;
  } else {
    return std::nullopt;
  }
  std::optional<std::uint32_t> count = r.u32(directories - 4);
  PeImage image;
  // The resource entry counts only if the directory count covers it and it lies inside the
  // declared optional header; otherwise the address stays 0.
  if (count && *count > RESOURCE_DIRECTORY_INDEX &&
      directories + 8 * (RESOURCE_DIRECTORY_INDEX + 1) <= optional_header + *optional_size) {
    image.resource_rva = r.u32(directories + 8 * RESOURCE_DIRECTORY_INDEX).value_or(0);
    image.resource_size = r.u32(directories + 8 * RESOURCE_DIRECTORY_INDEX + 4).value_or(0);
  }
  const std::size_t table = optional_header + *optional_size;
  for (std::uint32_t i = 0; i < *section_count; ++i) {
    const std::size_t at = table + 40 * i;
    std::optional<std::uint32_t> size = r.u32(at + 8), rva = r.u32(at + 12), file_size = r.u32(at + 16),
                                 file_offset = r.u32(at + 20);
    if (!size || !rva || !file_size || !file_offset) return std::nullopt;
    // A section that starts past the end of the file is left out without refusing the whole file.
    if (*file_offset > r.bytes.size()) continue;
    const std::uint32_t in_file =
        std::min<std::uint32_t>(*file_size, static_cast<std::uint32_t>(r.bytes.size() - *file_offset));
    image.sections.push_back({*rva, *size, *file_offset, in_file});
  }
  return image;
}

// The first entry of the resource directory at `directory` (an offset in the
// resource section) whose id is `id`, or its first entry of any id when `id`
// is empty: the entry's offset field (high bit: a subdirectory).
std::optional<std::uint32_t> directory_entry(const Reader& r, std::size_t section, std::size_t directory,
                                             std::optional<std::uint32_t> id) {
  // The directory header is 16 bytes, followed by 8-byte entries, those with names before those
  // with ids.
  std::optional<std::uint32_t> named = r.u16(section + directory + 12), ids = r.u16(section + directory + 14);
  if (!named || !ids) return std::nullopt;
  for (std::uint32_t i = 0; i < *named + *ids; ++i) {
    const std::size_t entry = section + directory + 16 + 8 * i;
    std::optional<std::uint32_t> name = r.u32(entry), offset = r.u32(entry + 4);
    if (!name || !offset) return std::nullopt;
    // A set high bit marks an entry named by a string, which can't match a numeric id.
    if (!id || ((*name & 0x80000000u) == 0 && *name == *id)) return offset;
  }
  return std::nullopt;
}

}  // namespace

// Stricter than the two signatures: the optional header's magic and the whole section table must
// be readable too.
bool is_pe_file(std::string_view bytes) { return read_image(Reader{bytes}).has_value(); }

Result<std::array<std::uint16_t, 4>> pe_file_version(std::string_view bytes) {
  const Reader r{bytes};
  std::optional<PeImage> image = read_image(r);
  if (!image) return fail("not a PE file");
  if (image->resource_rva == 0) return fail("no version resource");
  std::optional<std::size_t> section = image->offset_of(image->resource_rva, 16);
  if (!section) return fail("damaged version resource");
  // Type RT_VERSION, then the first name and the first language below it.
  std::optional<std::uint32_t> step = directory_entry(r, *section, 0, RT_VERSION);
  // The first round goes from the type to its names, the second from a name to its languages; both
  // steps must be subdirectories, and what is left must not be one.
  for (int level = 0; level < 2 && step; ++level) {
    if ((*step & 0x80000000u) == 0) return fail("damaged version resource");
    step = directory_entry(r, *section, *step & 0x7fffffffu, std::nullopt);
  }
  if (!step) return fail("no version resource");
  if ((*step & 0x80000000u) != 0) return fail("damaged version resource");
  std::optional<std::uint32_t> data_rva = r.u32(*section + *step), data_size = r.u32(*section + *step + 4);
  if (!data_rva || !data_size) return fail("damaged version resource");
  // Directory offsets count from the resource section, but the data entry holds an RVA, so it is
  // mapped on its own.
  std::optional<std::size_t> data = image->offset_of(*data_rva, *data_size);
  if (!data) return fail("damaged version resource");
  // VS_VERSIONINFO: three WORDs, the key L"VS_VERSION_INFO" with its NUL,
  // padding to 32 bits, then VS_FIXEDFILEINFO.
  constexpr std::size_t KEY_END = 6 + 16 * 2;
  // The key ends at byte 38, which rounds up to 40.
  const std::size_t fixed = *data + ((KEY_END + 3) & ~std::size_t{3});
  std::optional<std::uint32_t> value_length = r.u16(*data + 2), signature = r.u32(fixed);
  std::optional<std::uint32_t> ms = r.u32(fixed + 8), ls = r.u32(fixed + 12);
  // The fixed block takes 52 bytes, so the resource needs at least 40 + 52 = 92.
  if (!value_length || *value_length < 52 || !signature || *signature != FIXED_FILE_INFO_SIGNATURE || !ms || !ls ||
      fixed + 52 > *data + *data_size)
    return fail("damaged version resource");
  // The high half of each word comes first: 0x00010002 and 0x00030004 give 1, 2, 3, 4.
  return std::array<std::uint16_t, 4>{static_cast<std::uint16_t>(*ms >> 16), static_cast<std::uint16_t>(*ms),
                                      static_cast<std::uint16_t>(*ls >> 16), static_cast<std::uint16_t>(*ls)};
}

}  // namespace release
