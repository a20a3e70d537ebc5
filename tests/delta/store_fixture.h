// What the chunk store's tests share: files of seeded random bytes and a
// whole store read back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>

#include "delta/index.h"
#include "delta/store.h"

namespace launcher::delta::test {

// `size` bytes from a seeded generator; the same seed gives the same bytes.
inline std::string random_text(std::size_t size, std::uint64_t seed) {
  std::string text(size, '\0');
  std::mt19937_64 generator(seed);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = generator();
    std::memcpy(text.data() + i, &word, std::min<std::size_t>(8, size - i));
  }
  return text;
}

// Writes `contents` to `path`, creating folders, with the owner's execute
// bit when `executable`.
inline void put_file(const std::filesystem::path& path, const std::string& contents, bool executable = false) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
  auto perms = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  if (executable) perms |= std::filesystem::perms::owner_exec;
  std::filesystem::permissions(path, perms);
}

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under `folder`, by relative path, with its bytes.
inline std::map<std::string, std::string> read_tree(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).generic_string()] = read_all(entry.path());
  }
  return files;
}

// Every file `index` lists, rebuilt from the chunks in `store`'s packs.
inline std::map<std::string, std::string> rebuild(const std::filesystem::path& store, const Index& index) {
  std::map<std::string, std::string> files;
  for (const IndexFile& file : index.files) {
    std::string& bytes = files[file.path];
    for (const ChunkRef& chunk : file.chunks) {
      auto plain = read_stored_chunk(store, index, chunk);
      EXPECT_TRUE(plain) << file.path << ": " << plain.error().chain_text();
      if (plain) bytes.append(reinterpret_cast<const char*>(plain->data()), plain->size());
    }
  }
  return files;
}

inline std::set<Digest> chunk_digests(const Index& index) {
  std::set<Digest> digests;
  for (const IndexFile& file : index.files) {
    for (const ChunkRef& chunk : file.chunks) digests.insert(chunk.digest);
  }
  return digests;
}

}  // namespace launcher::delta::test
