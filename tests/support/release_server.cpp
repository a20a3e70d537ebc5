#include "support/release_server.h"

#include <charconv>
#include <chrono>

namespace launcher::test {

ReleaseServer::ReleaseServer() : server_([this](const HttpRequest& r, HttpConnection& c) { answer(r, c); }) {}

void ReleaseServer::put(const std::string& path, std::string body, int status) {
  std::lock_guard lock(mutex_);
  documents_[path] = Document{status, std::move(body)};
}

void ReleaseServer::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  documents_.erase(path);
}

void ReleaseServer::hold(const std::string& path, std::uint64_t at) {
  std::lock_guard lock(mutex_);
  hold_.emplace(path, at);
}

void ReleaseServer::release_hold() {
  std::lock_guard lock(mutex_);
  hold_.reset();
}

std::vector<std::string> ReleaseServer::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::size_t ReleaseServer::count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const std::string& s : seen_) n += s.substr(0, s.find('?')) == path ? 1 : 0;
  return n;
}

std::vector<std::optional<std::string>> ReleaseServer::ranges(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = ranges_.find(path);
  return it == ranges_.end() ? std::vector<std::optional<std::string>>{} : it->second;
}

void ReleaseServer::answer(const HttpRequest& request, HttpConnection& connection) {
  Document document;
  std::optional<std::uint64_t> hold_at;
  const std::optional<std::string> range = request.header("Range");
  {
    std::lock_guard lock(mutex_);
    seen_.push_back(request.target);
    ranges_[request.path()].push_back(range);
    auto it = documents_.find(request.path());
    if (it == documents_.end()) {
      document = Document{404, "not here"};
    } else {
      document = it->second;
    }
    if (hold_ && hold_->first == request.path()) hold_at = hold_->second;
  }
  if (document.status != 200) return connection.respond(document.status, document.body);

  std::uint64_t from = 0;
  if (range && range->starts_with("bytes=") && range->ends_with("-")) {
    std::string_view digits = std::string_view(*range).substr(6, range->size() - 7);
    std::from_chars(digits.data(), digits.data() + digits.size(), from);
  }
  const std::uint64_t size = document.body.size();
  if (from >= size) from = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  if (from > 0) {
    headers.emplace_back("Content-Range",
                         "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
  }
  connection.respond_head(from > 0 ? 206 : 200, size - from, headers);
  std::string_view body = std::string_view(document.body).substr(from);
  if (hold_at && (*hold_at == 0 || *hold_at > from)) {
    std::string_view first = body.substr(0, *hold_at > from ? *hold_at - from : 0);
    if (!first.empty() && !connection.write(first)) return;
    body.remove_prefix(first.size());
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!hold_) break;
      }
      if (!connection.sleep_for(std::chrono::milliseconds(5))) return;
    }
  }
  connection.write(body);
}

}  // namespace launcher::test
