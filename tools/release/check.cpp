#include "release/check.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "core/unique_fd.h"
#include "manifest/manifest.h"
#include "news/news.h"
#include "release/file_hash.h"

namespace fs = std::filesystem;
using launcher::fail;
using launcher::Result;
using launcher::Status;

namespace release {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

}  // namespace

Status check_release(const fs::path& folder, const std::vector<launcher::manifest::PublicKey>& keys) {
  Result<std::string> text = launcher::read_whole_file(folder / "manifest.json");
  if (!text) return fail(text.error().wrap(fmt::format("reading {}", (folder / "manifest.json").string())));
  Result<launcher::manifest::Manifest> m = launcher::manifest::read_manifest(*text);
  if (!m) return fail(m.error().wrap("the launcher would refuse manifest.json"));

  std::vector<std::string> faults;
  std::size_t files = 0;
  auto check_file = [&](std::string_view what, const std::string& platform, const launcher::manifest::Artifact& a) {
    ++files;
    Result<FileHash> found = hash_file(folder / a.file);
    if (!found) {
      faults.push_back(fmt::format("the {} {} {}: {}", platform, what, a.file, found.error().chain_text()));
    } else if (found->size != a.size || found->sha256 != lower(a.sha256)) {
      faults.push_back(fmt::format("the {} {} {} is {} bytes with sha256 {}; the manifest says {} bytes with sha256 {}",
                                   platform, what, a.file, found->size, found->sha256, a.size, a.sha256));
    }
  };
  for (const auto& [platform, a] : m->platforms) check_file("archive", platform, a);
  for (const auto& [platform, a] : m->launchers) check_file("launcher", platform, a);

  std::string signature_state = "unsigned";
  std::error_code ec;
  const fs::path signature_path = folder / "manifest.json.sig";
  if (fs::exists(signature_path, ec)) {
    Result<std::string> signature = launcher::read_whole_file(signature_path);
    if (!signature) {
      faults.push_back(fmt::format("manifest.json.sig: {}", signature.error().chain_text()));
    } else if (!keys.empty()) {
      Status verified = launcher::manifest::verify_manifest_signature(*text, *signature, keys);
      if (verified) {
        signature_state = "signed by a given key";
      } else {
        faults.push_back(fmt::format("manifest.json.sig: {}", verified.error().chain_text()));
      }
    } else if (Result<launcher::manifest::Signature> read = launcher::manifest::read_signature(*signature); !read) {
      faults.push_back(fmt::format("manifest.json.sig: {}", read.error().chain_text()));
    } else {
      signature_state = "signed (no --key given to check it against)";
    }
  } else if (!keys.empty()) {
    faults.push_back("manifest.json.sig is missing; launchers with a release key refuse the release");
  }

  std::string news_state = "no news.json";
  if (fs::exists(folder / "news.json", ec)) {
    Result<std::string> news_text = launcher::read_whole_file(folder / "news.json");
    Result<launcher::news::News> news =
        news_text ? launcher::news::read_news(*news_text) : Result<launcher::news::News>(fail(news_text.error()));
    if (!news) {
      faults.push_back(fmt::format("news.json: {}", news.error().chain_text()));
    } else {
      news_state = news->version ? fmt::format("news.json for {}", *news->version) : "news.json";
    }
  }
  if (!faults.empty()) {
    std::string message = fmt::format("{} is not a whole release {}:", folder.string(), m->version);
    for (const std::string& f : faults) message += "\n  " + f;
    return fail(std::move(message));
  }
  std::printf("%s: release %s, launcher %u: %zu files match the manifest; %s; %s\n", folder.string().c_str(),
              m->version.c_str(), m->launcher, files, signature_state.c_str(), news_state.c_str());
  return {};
}

}  // namespace release
