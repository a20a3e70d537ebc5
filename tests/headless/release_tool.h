// The release maker run as a program by the tests, and the fixtures they
// hand it: a game folder, a Windows program with a version resource, and the
// whole contents of a folder to compare before and after a run.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace launcher::headless {

namespace fs = std::filesystem;

struct ToolRun {
  int exit_code = -1;
  std::string err;
  std::string out;
};

// Runs the release maker to its end with `args`; `env` changes its environment.
inline ToolRun make_release(const fs::path&, const std::vector<std::string>& args,
                            const std::map<std::string, std::optional<std::string>>& env = {}) {
  std::vector<std::string> argv{MAKE_RELEASE};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ChildOptions options;
  // No terminal: a key that needs a pass phrase must say so instead of asking.
  options.env = test::environment_with(env);
  test::ChildResult result = test::run_child(MAKE_RELEASE, argv, options);
  EXPECT_TRUE(result.exit.has_value()) << "the release maker did not finish";
  return {result.exit ? result.exit->code : -1, result.err, result.out};
}

// Every file and folder under `folder` with its contents ("/" for folders),
// or {"": "missing"} when there is no such folder.
inline std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return {{"", "missing"}};
  std::map<std::string, std::string> contents;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = e.path().lexically_relative(folder).generic_string();
    contents[name] = e.is_directory() ? "/" : test::read_file(e.path());
  }
  return contents;
}

// name -> (type and permission bits, content) of every archive entry, read
// with libarchive, which reads both tar.gz and ZIP.
inline std::map<std::string, std::pair<unsigned, std::string>> read_archive(const fs::path& path) {
  std::map<std::string, std::pair<unsigned, std::string>> entries;
  archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 16384), ARCHIVE_OK) << archive_error_string(a);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    std::string data;
    char buffer[4096];
    for (la_ssize_t n; (n = archive_read_data(a, buffer, sizeof buffer)) > 0;) data.append(buffer, buffer + n);
    entries[archive_entry_pathname(entry)] = {static_cast<unsigned>(archive_entry_mode(entry)), data};
  }
  archive_read_free(a);
  return entries;
}

// A small PE32+ file whose only section is a resource section holding a
// VS_VERSIONINFO with the fixed file version a.b.c.d, laid out as resource
// compilers lay it out: type 16, name 1, language 0x409.
inline std::string pe_with_version(std::array<std::uint16_t, 4> v) {
  std::string file(0x200, '\0');
  auto put16 = [&](std::size_t at, std::uint32_t x) {
    if (file.size() < at + 2) file.resize(at + 2);
    file[at] = static_cast<char>(x & 0xff);
    file[at + 1] = static_cast<char>((x >> 8) & 0xff);
  };
  auto put32 = [&](std::size_t at, std::uint32_t x) {
    put16(at, x & 0xffff);
    put16(at + 2, x >> 16);
  };
  file[0] = 'M', file[1] = 'Z';
  put32(0x3c, 0x40);
  file.replace(0x40, 4, std::string("PE\0\0", 4));
  const std::size_t coff = 0x44, optional_header = coff + 20, optional_size = 112 + 16 * 8;
  put16(coff, 0x8664);
  put16(coff + 2, 1);
  put16(coff + 16, optional_size);
  put16(coff + 18, 0x22);
  put16(optional_header, 0x20b);
  put32(optional_header + 108, 16);
  const std::uint32_t rsrc_rva = 0x1000, rsrc_file = 0x200, version_at = 0x58, version_size = 92;
  const std::uint32_t rsrc_size = version_at + version_size;
  put32(optional_header + 112 + 8 * 2, rsrc_rva);
  put32(optional_header + 112 + 8 * 2 + 4, rsrc_size);
  const std::size_t section = optional_header + optional_size;
  file.replace(section, 5, ".rsrc");
  put32(section + 8, rsrc_size);
  put32(section + 12, rsrc_rva);
  put32(section + 16, rsrc_size);
  put32(section + 20, rsrc_file);
  // Three directories of one entry each, then the data entry.
  put16(rsrc_file + 0x00 + 14, 1);
  put32(rsrc_file + 0x10, 16);
  put32(rsrc_file + 0x14, 0x80000000u | 0x18);
  put16(rsrc_file + 0x18 + 14, 1);
  put32(rsrc_file + 0x28, 1);
  put32(rsrc_file + 0x2c, 0x80000000u | 0x30);
  put16(rsrc_file + 0x30 + 14, 1);
  put32(rsrc_file + 0x40, 0x409);
  put32(rsrc_file + 0x44, 0x48);
  put32(rsrc_file + 0x48, rsrc_rva + version_at);
  put32(rsrc_file + 0x4c, version_size);
  const std::size_t info = rsrc_file + version_at;
  put16(info, version_size);
  put16(info + 2, 52);
  const std::string key = "VS_VERSION_INFO";
  for (std::size_t i = 0; i < key.size(); ++i) put16(info + 6 + 2 * i, static_cast<unsigned char>(key[i]));
  const std::size_t fixed = info + 40;
  put32(fixed, 0xFEEF04BD);
  put32(fixed + 4, 0x10000);
  put32(fixed + 8, static_cast<std::uint32_t>(v[0]) << 16 | v[1]);
  put32(fixed + 12, static_cast<std::uint32_t>(v[2]) << 16 | v[3]);
  put32(fixed + 16, static_cast<std::uint32_t>(v[0]) << 16 | v[1]);
  put32(fixed + 20, static_cast<std::uint32_t>(v[2]) << 16 | v[3]);
  file.resize(rsrc_file + rsrc_size);
  return file;
}

// A game folder: the game, an executable tool, and a text file.
inline void write_game(const fs::path& game, std::string_view notes = "notes") {
  test::write_file(game / "Dunmarrow.exe", "#!/bin/sh\necho game\n");
  ::chmod((game / "Dunmarrow.exe").c_str(), 0644);  // marked executable by the tool anyway
  test::write_file(game / "data" / "tool.sh", "#!/bin/sh\n");
  ::chmod((game / "data" / "tool.sh").c_str(), 0750);
  test::write_file(game / "data" / "notes.txt", notes);
}

inline std::string news_json(std::string_view version, std::string_view date, std::string_view markdown) {
  return "{\"schema\": 1, \"version\": \"" + std::string(version) + "\", \"date\": \"" + std::string(date) +
         "\", \"markdown\": \"" + std::string(markdown) + "\"}";
}

}  // namespace launcher::headless
