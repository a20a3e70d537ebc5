/*
 * Answers loopback requests from a table that a test can edit while clients are connected. Test
 * calls change the documents and the hold, and each request's handler copies what it needs under
 * the same mutex, then sends without holding it. So an edit reaches later requests, while an
 * answer already under way keeps its copy; the lifting of the hold is the one change it polls for.
 */
#include "support/release_server.h"

#include <algorithm>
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
  // Replaces an earlier hold, as there is one slot. Answers already waiting go on waiting, since
  // they look only at whether some hold is set.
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
    // An entry is added even without a Range header, so the list lines up with the requests for
    // this path, unknown ones included.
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

  // "bytes=N-" from N to the end; "bytes=N-M" from N to M, cut at the end as
  // static servers do. Anything else is answered whole.
  std::uint64_t from = 0;
  std::optional<std::uint64_t> last;
  if (range && range->starts_with("bytes=")) {
    const std::string_view bounds = std::string_view(*range).substr(6);
    const std::size_t dash = bounds.find('-');
    if (dash != std::string_view::npos && dash > 0) {
      std::from_chars(bounds.data(), bounds.data() + dash, from);
      if (dash + 1 < bounds.size()) {
        std::uint64_t end = 0;
        std::from_chars(bounds.data() + dash + 1, bounds.data() + bounds.size(), end);
        last = end;
      }
    }
  }
  const std::uint64_t size = document.body.size();
  if (last && (from >= size || *last < from)) return connection.respond(416, "");
  // An open range that starts at or past the end falls back to the whole document with a 200.
  if (from >= size) from = 0;
  // `end` is exclusive: with 10 bytes, "bytes=4-99" gives from 4 and end 10, so a length of 6 and
  // "bytes 4-9/10".
  const std::uint64_t end = last ? std::min(*last + 1, size) : size;
  // An open range from the start is the whole file; a bounded one is always a part.
  const bool part = from > 0 || last.has_value();
  std::vector<std::pair<std::string, std::string>> headers;
  if (part) {
    headers.emplace_back("Content-Range",
                         "bytes " + std::to_string(from) + "-" + std::to_string(end - 1) + "/" + std::to_string(size));
  }
  connection.respond_head(part ? 206 : 200, end - from, headers);
  std::string_view body = std::string_view(document.body).substr(from, end - from);
  if (hold_at && (*hold_at == 0 || *hold_at > from)) {
    // The head is already out here. With a hold at 6 and a range from 4, two bytes go out before
    // the wait; with a hold at 0, none.
    std::string_view first = body.substr(0, *hold_at > from ? *hold_at - from : 0);
    if (!first.empty() && !connection.write(first)) return;
    body.remove_prefix(first.size());
    for (;;) {
      {
        // Locked only for the look, so release_hold can get in during the sleep.
        std::lock_guard lock(mutex_);
        if (!hold_) break;
      }
      if (!connection.sleep_for(std::chrono::milliseconds(5))) return;
    }
  }
  connection.write(body);
}

}  // namespace launcher::test
