// The parts of the chunk store that need no chunk code: its list file, its
// file names, the copy of its indexes a dry run publishes into and the
// snapshot a failed run puts back. Built on every system, so that a build
// without the store still knows its files.
#include <fmt/format.h>

#include <charconv>
#include <sstream>

#include "core/atomic_file.h"
#include "core/hex.h"
#include "core/unique_fd.h"
#include "install/layout.h"
#include "manifest/manifest.h"
#include "release/chunk_store.h"

namespace fs = std::filesystem;
using launcher::fail;
using launcher::Result;
using launcher::Status;

namespace release {

namespace {

// Upper-case digits are refused although they are hex, so that one digest has a single spelling in
// the list and in file names.
bool is_lower_sha256(std::string_view text) {
  return text.size() == 64 && launcher::is_hex(text) && text.find_first_of("ABCDEF") == std::string_view::npos;
}

// The whole text must be digits: "12x" stops early, "-5" and "" do not parse, and a value beyond
// 64 bits is out of range. All of them give none.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Splits at every single space, so "a  b" gives three words with an empty one in the middle, and
// an empty line gives one empty word. The words are views into `line` and last no longer than it
// does.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  // Less than or equal, so that a space at the end still yields a last, empty word and the line
  // fails the count of five.
  for (std::size_t at = 0; at <= line.size();) {
    const std::size_t space = std::min(line.find(' ', at), line.size());
    out.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  return out;
}

}  // namespace

Result<std::vector<ListedRoot>> read_releases_list(const fs::path& store) {
  const fs::path path = store / RELEASES_LIST;
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::vector<ListedRoot>();
  Result<std::string> text = launcher::read_whole_file(path);
  if (!text) return fail(text.error().wrap(fmt::format("reading {}", path.string())));
  std::vector<ListedRoot> roots;
  std::istringstream lines(*text);
  std::size_t number_of_line = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number_of_line;
    const std::vector<std::string_view> w = words(line);
    ListedRoot root;
    std::optional<std::uint64_t> serial, size;
    // Both numbers stay unset unless there are exactly five words. The test below looks at them
    // first and so never reaches w[1] to w[3] of a shorter line.
    if (w.size() == 5) {
      serial = number(w[0]);
      size = number(w[4]);
    }
    if (!serial || !size || !launcher::install::is_valid_version(w[1]) ||
        !launcher::manifest::archive_file_name(w[2]) || !is_lower_sha256(w[3]))
      return fail(fmt::format("{} line {} is not \"SERIAL VERSION PLATFORM ROOT_SHA256 ROOT_SIZE\": \"{}\"; "
                              "mend or remove the line (the list tells --prune-packs which releases are the last)",
                              path.string(), number_of_line, line));
    // Copied into strings, since the next getline overwrites the line the words point into.
    roots.push_back({*serial, std::string(w[1]), std::string(w[2]), std::string(w[3]), *size});
  }
  return roots;
}

// Writes the form read_releases_list takes back: five words, single spaces, a newline after each
// line. A version or platform with a space in it would make the line unreadable.
std::string releases_list_text(const std::vector<ListedRoot>& roots) {
  std::string text;
  for (const ListedRoot& r : roots)
    text += fmt::format("{} {} {} {} {}\n", r.serial, r.version, r.platform, r.root_sha256, r.root_size);
  return text;
}

bool is_store_file(std::string_view relative) {
  const std::string prefix = std::string(CHUNKS) + "/";
  if (!relative.starts_with(prefix)) return false;
  relative.remove_prefix(prefix.size());
  if (relative == RELEASES_LIST) return true;
  for (const auto& [folder, suffix] : {std::pair{"packs/", ".pack"}, {"pages/", ".page"}, {"roots/", ".root"}}) {
    std::string_view name = relative;
    // Folder and suffix must belong together: a ".page" file under "packs/" matches no pair and is
    // refused.
    if (!name.starts_with(folder) || !name.ends_with(suffix)) continue;
    name.remove_prefix(std::string_view(folder).size());
    name.remove_suffix(std::string_view(suffix).size());
    // What is left must be the digest alone, which also rules out an empty name and anything in a
    // deeper folder, as "/" is no hex digit.
    return is_lower_sha256(name);
  }
  return false;
}

// Records only the paths of packs, pages and roots, not their bytes, which is enough as long as a
// run adds such files and does not change them. Must be taken before the run's first write.
StoreSnapshot StoreSnapshot::of(const fs::path& store) {
  StoreSnapshot before;
  before.store_ = store;
  std::error_code ec;
  before.existed_ = fs::exists(store, ec);
  for (const char* folder : {"packs", "pages", "roots"}) {
    for (fs::directory_iterator it(store / folder, ec), end; !ec && it != end; it.increment(ec))
      before.files_.insert(it->path());
  }
  if (Result<std::string> text = launcher::read_whole_file(store / RELEASES_LIST)) before.list_text_ = std::move(*text);
  return before;
}

void StoreSnapshot::restore() const {
  std::error_code ec;
  // The store came into being during the run, so all of it goes.
  if (!existed_) {
    fs::remove_all(store_, ec);
    return;
  }
  for (const char* folder : {"packs", "pages", "roots"}) {
    // Collected first and removed after the loop: whether a directory iterator notices files
    // removed under it is unspecified.
    std::vector<fs::path> added;
    for (fs::directory_iterator it(store_ / folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (!files_.contains(it->path())) added.push_back(it->path());
    }
    for (const fs::path& path : added) fs::remove(path, ec);
  }
  if (list_text_) {
    (void)launcher::write_file_atomically(store_ / RELEASES_LIST, *list_text_);
  } else {
    fs::remove(store_ / RELEASES_LIST, ec);
  }
}

// Leaves out "packs", so the copy holds indexes that name packs it does not have.
Status copy_store_indexes(const fs::path& store, const fs::path& copy) {
  std::error_code ec;
  for (const char* folder : {"roots", "pages"}) {
    // Made even when the store has no such folder, so a first publish also finds both in the copy.
    fs::create_directories(copy / folder, ec);
    if (ec) return fail(launcher::Error::from_error_code(ec).wrap(fmt::format("making {}", (copy / folder).string())));
    if (!fs::exists(store / folder, ec)) continue;
    fs::copy(store / folder, copy / folder, fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
    if (ec)
      return fail(launcher::Error::from_error_code(ec).wrap(fmt::format("copying {}", (store / folder).string())));
  }
  return {};
}

}  // namespace release
