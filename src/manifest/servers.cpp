#include "manifest/servers.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/log.h"

namespace launcher::manifest {

namespace {

constexpr std::string_view LOG = "launcher::servers";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

struct Servers::Record {
  std::vector<BaseUrl> bases;
  mutable std::mutex mutex;
  mutable std::vector<bool> failed;  // guarded by mutex
};

Servers::Servers(BaseUrl only) : Servers(std::vector<BaseUrl>{std::move(only)}) {}

Servers::Servers(std::vector<BaseUrl> in_order) : record_(std::make_shared<Record>()) {
  record_->bases = std::move(in_order);
  record_->failed.assign(record_->bases.size(), false);
}

const BaseUrl& Servers::first() const { return record_->bases.front(); }

std::size_t Servers::size() const { return record_->bases.size(); }

std::vector<BaseUrl> Servers::usable() const {
  std::lock_guard lock(record_->mutex);
  std::vector<bool>& failed = record_->failed;
  if (std::all_of(failed.begin(), failed.end(), [](bool f) { return f; })) {
    std::fill(failed.begin(), failed.end(), false);
  }
  std::vector<BaseUrl> out;
  for (std::size_t i = 0; i < record_->bases.size(); ++i) {
    if (!failed[i]) out.push_back(record_->bases[i]);
  }
  return out;
}

void Servers::mark_failed(const BaseUrl& server, const Error& why) const {
  std::lock_guard lock(record_->mutex);
  for (std::size_t i = 0; i < record_->bases.size(); ++i) {
    if (record_->bases[i].text() != server.text()) continue;
    record_->failed[i] = true;
    // With one server there is nothing to pass over to; the failure is the caller's to report.
    if (record_->bases.size() > 1) {
      log::warn(LOG, "download server {} failed: {}; not asked again in this run", server.text(), why.chain_text());
    }
  }
}

Result<Servers> choose_servers(std::string_view base, bool base_given, std::string_view fallbacks) {
  Result<BaseUrl> first = validate_base_url(base);
  if (!first) return fail(first.error());
  std::vector<BaseUrl> bases{std::move(*first)};
  if (base_given) return Servers(std::move(bases));
  while (!fallbacks.empty()) {
    const std::size_t comma = fallbacks.find(',');
    const std::string_view item = trim(fallbacks.substr(0, comma));
    fallbacks.remove_prefix(comma == std::string_view::npos ? fallbacks.size() : comma + 1);
    if (item.empty()) continue;
    if (Result<BaseUrl> fallback = validate_base_url(item)) {
      bases.push_back(std::move(*fallback));
    } else {
      log::warn(LOG, "fallback download server {} ignored: {}", item, fallback.error().chain_text());
    }
  }
  return Servers(std::move(bases));
}

bool is_unanswered(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->kind() == ErrorKind::network) return true;
    if (e->kind() == ErrorKind::http) return !e->status() || (*e->status() >= 500 && *e->status() <= 599);
  }
  return false;
}

Result<ServedManifest> fetch_manifest(const Servers& servers, const FetchTimeouts& timeouts,
                                      std::span<const PublicKey> trusted_keys) {
  std::optional<Error> last;
  for (const BaseUrl& server : servers.usable()) {
    Result<Manifest> fetched = fetch_manifest(server, timeouts, trusted_keys);
    if (fetched) {
      if (servers.size() > 1) log::info(LOG, "manifest from {}", server.text());
      return ServedManifest{std::move(*fetched), server};
    }
    if (!is_unanswered(fetched.error())) return fail(std::move(fetched.error()));
    servers.mark_failed(server, fetched.error());
    last = std::move(fetched.error());
  }
  if (!last) return fail("no download server");
  return fail(std::move(*last));
}

}  // namespace launcher::manifest
