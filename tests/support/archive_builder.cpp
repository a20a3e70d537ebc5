/*
 * Builds zip and tar archives for tests, including ones whose headers do not match their contents.
 * write_zip makes a regular archive through libzip, and the zip_set functions then load the
 * finished file, find the headers of one entry and overwrite fields in place. These patches keep
 * the file's length, so its offsets stay true and several can follow one another. The tar
 * functions return strings in whole 512-byte blocks, to be joined as header, padded data and end
 * marker. A failed step is recorded as a test failure and then thrown.
 */
#include "support/archive_builder.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"

namespace launcher::test {

// The exception leaves the helper from any depth, and the recorded failure keeps the test failed
// even if something catches the exception.
void archive_builder_failed(const std::string& what) {
  ADD_FAILURE() << what;
  throw std::runtime_error(what);
}

// The file type bits of a Unix mode. A hard link has no type of its own and counts as a regular
// file, as does a value outside the enum.
std::uint32_t unix_type_bits(EntryType type) {
  switch (type) {
    case EntryType::file:
    case EntryType::hardlink:
      return 0100000;
    case EntryType::folder:
      return 0040000;
    case EntryType::symlink:
      return 0120000;
    case EntryType::fifo:
      return 0010000;
    case EntryType::char_device:
      return 0020000;
    case EntryType::block_device:
      return 0060000;
  }
  return 0100000;
}

namespace {

// Relies on archive_builder_failed throwing every time, because returning from a noreturn function
// is undefined behaviour.
[[noreturn]] void die(const std::string& what) { archive_builder_failed(what); }

// Octal digits with leading zeros, filled from the right: mode 0755 with width 7 gives 0000755.
// Digits that do not fit the width are dropped.
std::string fmt_octal(std::uint64_t value, int width) {
  std::string s(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0 && value != 0; --i, value >>= 3)
    s[static_cast<std::size_t>(i)] = static_cast<char>('0' + (value & 7));
  return s;
}

// A file that cannot be opened gives an empty string, which zip_headers then rejects for want of
// an end record.
std::string load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void store(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) die("cannot write " + path.string());
}

// Zip numbers have their lowest byte first, so the bytes 50 4b 01 02 read as 0x02014b50. The cast
// stops bytes from 0x80 up from being sign-extended. The caller must keep the offset in range.
std::uint32_t get32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}
std::uint16_t get16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

// Offsets of entry `index`'s central header and local header.
std::pair<std::size_t, std::size_t> zip_headers(const std::string& b, std::size_t index) {
  // The end record closes the archive, so the search runs backwards. Offset 16 in it holds the
  // start of the central directory.
  const std::size_t eocd = b.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) die("no end of central directory");
  std::size_t at = get32(b, eocd + 16);
  for (std::size_t i = 0; i < index; ++i) {
    // A central header has 46 fixed bytes, then name, extra field and comment. With a name of 5
    // bytes and nothing else, the next one starts 51 bytes on.
    at += 46 + get16(b, at + 28) + get16(b, at + 30) + get16(b, at + 32);
  }
  // Also catches an index equal to the number of entries, which leads just past the last header.
  if (get32(b, at) != 0x02014b50) die("bad central header");
  return {at, get32(b, at + 42)};
}

// The patch must not change the string's length, since the offsets in the headers count from the
// start of the file. If it throws, the file stays as it was.
template <class Patch>
void patch_zip(const std::filesystem::path& path, std::size_t index, Patch patch) {
  std::string b = load(path);
  auto [central, local] = zip_headers(b, index);
  patch(b, central, local);
  store(path, b);
}

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries, ZipMethod method) {
  if (entries.empty()) {
    // libzip writes no file at all for an empty archive: just the end record.
    store(path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    return;
  }
  int error = 0;
  zip_t* za = zip_open(reinterpret_cast<const char*>(path.u8string().c_str()), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (za == nullptr) die("zip_open failed");
  for (const ArchiveEntry& e : entries) {
    zip_int64_t index = -1;
    // The name is stored as given, so a trailing slash has to come from the caller.
    if (e.type == EntryType::folder) {
      std::string name = e.name;
      zip_source_t* src = zip_source_buffer(za, nullptr, 0, 0);
      index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    } else {
      // A zip keeps a symbolic link's target as the entry's data.
      const std::string& body = e.type == EntryType::symlink ? e.link_target : e.data;
      zip_source_t* src = nullptr;
      if (body.empty()) {
        src = zip_source_buffer(za, nullptr, 0, 0);  // libzip does not take a zero-length buffer over
      } else {
        // libzip reads the buffer only in zip_close, after the loop, so it needs a copy that
        // lasts. The final 1 makes libzip free it, hence malloc.
        auto* copy = static_cast<char*>(std::malloc(body.size()));
        std::memcpy(copy, body.data(), body.size());
        src = zip_source_buffer(za, copy, body.size(), 1);
      }
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      // libzip takes the source over only when adding succeeds.
      if (index < 0) zip_source_free(src);
    }
    if (index < 0) die(std::string("zip_file_add: ") + zip_strerror(za));
    const auto idx = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(za, idx, method == ZipMethod::store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    // The Unix mode belongs in the upper 16 bits: a file with mode 0644 is 0100644, stored as
    // 0x81A40000.
    const std::uint32_t unix_mode = unix_type_bits(e.type) | (e.mode & 07777);
    zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, unix_mode << 16);
  }
  // The archive is written here. After a failure the handle is still open, so the message is taken
  // first and the handle discarded after it.
  if (zip_close(za) != 0) {
    std::string what = std::string("zip_close: ") + zip_strerror(za);
    zip_discard(za);
    die(what);
  }
}

// Starts from 512 zero bytes, so fields not set stay empty. A non-empty `mode_field` replaces the
// formatted mode as raw text, cut to the field's 8 bytes.
std::string tar_header(std::string_view name, std::uint64_t size, char typeflag, std::uint32_t mode,
                       std::string_view mode_field) {
  std::string h(512, '\0');
  if (name.size() > 100) die("tar_header: name too long");
  std::memcpy(h.data(), name.data(), name.size());
  std::string m = mode_field.empty() ? fmt_octal(mode, 7) : std::string(mode_field);
  std::memcpy(h.data() + 100, m.data(), std::min<std::size_t>(m.size(), 8));
  std::memcpy(h.data() + 108, "0000000", 7);
  std::memcpy(h.data() + 116, "0000000", 7);
  // Eleven octal digits hold 33 bits, so the largest size written this way is 8589934591.
  if (size < (std::uint64_t{1} << 33)) {
    std::string s = fmt_octal(size, 11);
    std::memcpy(h.data() + 124, s.data(), 11);
  } else {
    // base-256: high bit of the first byte set, big-endian value in the rest
    h[124] = static_cast<char>(0x80);
    for (int i = 0; i < 8; ++i) h[135 - static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
  }
  std::memcpy(h.data() + 136, "00000000000", 11);
  h[156] = typeflag;
  // The literal is split so that the zero byte and the digits after it are not read as one octal
  // escape.
  std::memcpy(h.data() + 257,
              "ustar\0"
              "00",
              8);
  // The checksum counts its own field as eight spaces, and it must come after all other fields are
  // set.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::string s = fmt_octal(sum, 6);
  std::memcpy(h.data() + 148, s.data(), 6);
  h[154] = '\0';
  h[155] = ' ';
  return h;
}

std::string tar_end() { return std::string(1024, '\0'); }

// Rounds up to whole blocks: 513 bytes become 1024, while 512 and 0 stay as they are.
std::string tar_padded(std::string_view data) {
  std::string out(data);
  out.resize((out.size() + 511) / 512 * 512, '\0');
  return out;
}

std::string tar_pax_header(const std::vector<std::pair<std::string, std::string>>& records) {
  std::string body;
  for (const auto& [key, value] : records) {
    // "LEN key=value\n", where LEN counts the whole record, its own digits included.
    const std::size_t rest = 1 + key.size() + 1 + value.size() + 1;
    // Counting the digits can add a digit. For path=ab the rest is 9 bytes, so 10 fails and 11
    // fits; for path=a the result is 9.
    std::size_t length = rest + 1;
    while (std::to_string(length).size() + rest != length) ++length;
    body += std::to_string(length) + " " + key + "=" + value + "\n";
  }
  // The size in the header leaves out the padding. The records apply to the entry that follows.
  return tar_header("PaxHeader/entry", body.size(), 'x') + tar_padded(body);
}

void zip_set_uncompressed_size(const std::filesystem::path& path, std::size_t index, std::uint32_t size) {
  patch_zip(path, index, [&](std::string& b, std::size_t central, std::size_t local) {
    // Changes both copies of the size, so the headers agree with each other, while the data stays
    // as it was.
    put32(b, central + 24, size);
    put32(b, local + 22, size);
  });
}

void zip_set_crc(const std::filesystem::path& path, std::size_t index, std::uint32_t crc) {
  patch_zip(path, index, [&](std::string& b, std::size_t central, std::size_t local) {
    put32(b, central + 16, crc);
    put32(b, local + 14, crc);
  });
}

void zip_set_method(const std::filesystem::path& path, std::size_t index, std::uint16_t method) {
  patch_zip(path, index, [&](std::string& b, std::size_t central, std::size_t local) {
    // Only the label changes; the data keeps the form in which libzip wrote it.
    put16(b, central + 10, method);
    put16(b, local + 8, method);
  });
}

void zip_set_flags(const std::filesystem::path& path, std::size_t index, std::uint16_t flags) {
  patch_zip(path, index, [&](std::string& b, std::size_t central, std::size_t local) {
    // Replaces the whole field, so bits already set are lost unless `flags` includes them.
    put16(b, central + 8, flags);
    put16(b, local + 6, flags);
  });
}

void zip_set_name(const std::filesystem::path& path, std::size_t index, std::string_view name) {
  patch_zip(path, index, [&](std::string& b, std::size_t central, std::size_t local) {
    // The name sits between the fixed header and what follows it, so only one of equal length fits
    // without moving data.
    if (get16(b, central + 28) != name.size() || get16(b, local + 26) != name.size()) die("zip_set_name: length");
    std::memcpy(b.data() + central + 46, name.data(), name.size());
    std::memcpy(b.data() + local + 30, name.data(), name.size());
  });
}

void zip_set_attributes(const std::filesystem::path& path, std::size_t index, std::uint8_t system,
                        std::uint32_t attributes) {
  patch_zip(path, index, [&](std::string& b, std::size_t central, std::size_t) {
    // The upper byte of the version field names the host system. The local header has no
    // attributes, so only the central one changes. A Unix mode must arrive already shifted by 16
    // bits.
    b[central + 5] = static_cast<char>(system);
    put32(b, central + 38, attributes);
  });
}

// Paths are relative to the folder and sorted, because directory order is unspecified. A missing
// folder gives an empty list, and an error on the way ends the walk with what was found so far.
std::vector<std::string> list_tree(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    out.push_back(std::filesystem::relative(it->path(), folder).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace launcher::test
