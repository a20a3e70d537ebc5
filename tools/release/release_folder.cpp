/*
 * Tends the release folder around a run: clears temporary entries, reads back what is published,
 * lists files that nothing accounts for, and answers questions about key files and nested paths.
 * One name prefix marks temporary entries, which remove_leftovers deletes and stray_files passes
 * over. Failed listings and reads come back as errors naming the path, but a manifest or news file
 * that does not parse still counts as read.
 */
#include "release/release_folder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "release/chunk_store.h"
#include "release/interrupt.h"

namespace fs = std::filesystem;
using launcher::Error;
using launcher::fail;
using launcher::Result;
using launcher::Status;

namespace release {

namespace {

constexpr std::string_view TEMP_PREFIX = ".tmp";
// A key file is small; larger files are not read for the private-key check.
constexpr std::uintmax_t KEY_FILE_LIMIT = 1 << 16;

}  // namespace

FolderLock::~FolderLock() {
  // Closed before the removal, because Windows will not remove the lock file while this descriptor
  // is open.
  fd_.reset();
  // Another run waiting for the lock holds the file open, and the removal
  // fails; that run removes it when it is done.
  std::error_code ignored;
  if (!lock_file_.empty()) fs::remove(lock_file_, ignored);
}

Status remove_leftovers(const fs::path& out) {
  const fs::path store = out / CHUNKS;
  for (const fs::path& folder : {out, store, store / "packs", store / "pages", store / "roots"}) {
    std::error_code ec;
    // Store folders that do not exist are skipped, while a missing `out` is reported as a listing
    // error.
    if (folder != out && !fs::is_directory(folder, ec)) continue;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!name.starts_with(TEMP_PREFIX)) continue;
      std::error_code removed;
      fs::remove_all(it->path(), removed);
      if (removed)
        return fail(Error::from_errno(removed.value()).wrap(fmt::format("removing {}", it->path().string())));
      std::fprintf(stderr, "dunmarrow-make-release: removed %s, left by an earlier run that did not finish\n",
                   it->path().string().c_str());
    }
    if (ec) return fail(Error::from_error_code(ec).wrap(fmt::format("listing {}", folder.string())));
  }
  return {};
}

Result<Published> read_published(const fs::path& out) {
  Published published;
  std::error_code ec;
  const fs::path manifest = out / "manifest.json";
  if (fs::exists(manifest, ec)) {
    Result<std::string> text = launcher::read_whole_file(manifest);
    if (!text) return fail(text.error().wrap(fmt::format("reading {}", manifest.string())));
    Result<launcher::manifest::Manifest> read = launcher::manifest::read_manifest(*text);
    if (read) {
      published.manifest = std::move(*read);
    } else {
      // A manifest that does not parse is no failure here: the caller gets the reason and decides.
      published.manifest_problem = read.error().chain_text();
    }
  }
  published.is_signed = fs::exists(out / "manifest.json.sig", ec);
  const fs::path news = out / "news.json";
  if (fs::exists(news, ec)) {
    Result<std::string> text = launcher::read_whole_file(news);
    if (!text) return fail(text.error().wrap(fmt::format("reading {}", news.string())));
    if (Result<launcher::news::News> read = launcher::news::read_news(*text)) published.news = std::move(*read);
    // Moved only after parsing has used it, and kept even when `news` stays empty.
    published.news_text = std::move(*text);
  }
  return published;
}

Result<std::vector<std::string>> stray_files(const fs::path& out, const std::set<std::string>& named) {
  std::vector<std::string> stray;
  std::error_code ec;
  fs::recursive_directory_iterator it(out, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string relative = it->path().lexically_relative(out).generic_string();
    if (it->path().filename().string().starts_with(TEMP_PREFIX)) {
      // Otherwise the walk would enter a temporary folder and report files whose own names lack
      // the prefix.
      it.disable_recursion_pending();
      continue;
    }
    // A link to a folder is not followed, so it is judged like a file.
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    if (!named.contains(relative) && !is_store_file(relative)) stray.push_back(relative);
  }
  if (ec) return fail(Error::from_error_code(ec).wrap(fmt::format("listing {}", out.string())));
  std::sort(stray.begin(), stray.end());
  return stray;
}

bool looks_like_private_key(const fs::path& file) {
  std::error_code ec;
  // A failed file_size gives the largest value, so that file is turned down too.
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > KEY_FILE_LIMIT) return false;
  Result<std::string> text = launcher::read_whole_file(file);
  return text && text->find("PRIVATE KEY-----") != std::string::npos;
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  auto resolved = [&](const fs::path& p) {
    fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec).lexically_normal();
    // A trailing slash leaves an empty last component that would spoil the comparison: "/srv/out/"
    // becomes "/srv/out".
    return r.has_filename() || r == r.root_path() ? r : r.parent_path();
  };
  const fs::path a = resolved(inner);
  const fs::path b = resolved(outer);
  // Whole components are compared, so "/srv/out/packs" is within "/srv/out" but "/srv/output" is
  // not.
  auto [end, _] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end == b.end();
}

}  // namespace release
