#include "manifest/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "core/build_config.h"
#include "manifest/proxy.h"
#include "manifest/tls_trust.h"

namespace launcher::manifest {

namespace {

using Clock = std::chrono::steady_clock;
// Longest wait on the network before asking the handler whether to stop.
constexpr std::chrono::milliseconds STOP_POLL{50};

std::mutex ca_mutex;
std::optional<std::filesystem::path> test_ca_file;  // guarded by ca_mutex

// libcurl's global state must be set up once, before any handle exists, and
// its set-up is not thread-safe, hence the once flag.
bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
  const HttpProfile* profile = nullptr;
  ResponseHandler* handler = nullptr;
  CURL* easy = nullptr;
  std::string url;
  // The proxy the request goes through, as far as known: for messages.
  std::optional<std::string> proxy;

  ResponseHead head;           // the header block being read or last read
  bool at_status_line = true;  // the next header line begins a new response
  bool head_complete = false;  // its blank line has arrived
  bool head_delivered = false;
  bool head_arrived = false;  // a final (non-1xx, non-redirect) head or body bytes have arrived
  // The connection is up and the request is about to go out. Until then the
  // connect time-out is the limit, so the wait for the head starts here.
  bool request_sent = false;
  Clock::time_point head_wait_start;
  Clock::time_point last_body;

  bool stopped = false;        // the handler asked to stop
  std::optional<Error> error;  // our own failure, reported instead of curl's
  // The rate limit paused the body: no byte is read until it lets go, and
  // the silence is ours, not the server's.
  bool held = false;

  std::optional<Clock::time_point> deadline() const {
    if (!request_sent || held) return std::nullopt;
    if (!head_arrived) return head_wait_start + profile->head_timeout;
    return last_body + profile->body_stall_timeout;
  }

  // Records a time-out when a deadline has passed; true when one has.
  bool check_deadlines(Clock::time_point now) {
    if (error || stopped) return true;
    if (!request_sent || held) return false;
    if (!head_arrived) {
      if (now >= head_wait_start + profile->head_timeout) {
        error =
            Error::http(fmt::format("no response headers from {} within {} ms", url, profile->head_timeout.count()));
        return true;
      }
    } else if (now >= last_body + profile->body_stall_timeout) {
      error = Error::http(
          fmt::format("the transfer from {} stalled: no data for {} ms", url, profile->body_stall_timeout.count()));
      return true;
    }
    return false;
  }

  bool deliver_head() {
    head_delivered = true;
    try {
      if (!handler->on_head(head)) {
        stopped = true;
        return false;
      }
    } catch (const std::exception& e) {
      error = Error::http(fmt::format("response handler failed: {}", e.what()));
      return false;
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (t->head_delivered) return n;  // trailers after the body
  if (t->at_status_line) {
    // A new response begins: an interim answer or a redirect hop came before.
    t->at_status_line = false;
    t->head = ResponseHead{};
    t->head_complete = false;
    // libcurl takes a line it cannot read a status from, but that begins with
    // "http/" in any case, for "HTTP/1.0 200": an error page sent as
    // "http/1.1 500" would pass for a document. The protocol's name is
    // case-sensitive, so such a response is refused.
    if (!line.starts_with("HTTP/")) {
      t->error = Error::http(fmt::format("malformed status line from {}", t->url));
      return 0;
    }
    return n;
  }
  if (trim(line).empty()) {
    t->at_status_line = true;
    // The status as libcurl read it, the one its redirects and framing follow.
    long status = 0;
    if (curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    t->head.status = status;
    if (status >= 100 && status < 200) return n;  // interim answer; the real one follows
    // A plain-http request through a proxy that wants to be signed in to.
    if (status == 407) {
      t->error = proxy_wants_credentials(t->proxy);
      return 0;
    }
    t->head_complete = true;
    const Clock::time_point now = Clock::now();
    if (status >= 300 && status < 400) {
      // Probably a redirect hop: the wait for the next response head starts now.
      t->head_wait_start = now;
    } else {
      t->head_arrived = true;
      t->last_body = now;
    }
    if (t->profile->fail_on_error_status && status >= 400) {
      t->error = Error::http_status(status, fmt::format("server answered HTTP {} for {}", status, t->url));
      return 0;
    }
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  t->head.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Over the rate limit, libcurl keeps these bytes and stops reading until
  // the transfer loop lets it go on; then they come here again.
  if (t->profile->rate_limit != nullptr && n > 0 && t->profile->rate_limit->hold().count() > 0) {
    t->held = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (!t->head_arrived) t->head_arrived = true;
  t->last_body = Clock::now();
  if (!t->head_delivered && !t->deliver_head()) return 0;
  if (n == 0) return 0;
  try {
    if (!t->handler->on_body(std::span(reinterpret_cast<const std::byte*>(data), n))) {
      t->stopped = true;
      return 0;
    }
  } catch (const std::exception& e) {
    t->error = Error::http(fmt::format("response handler failed: {}", e.what()));
    return 0;
  }
  if (t->profile->rate_limit != nullptr) t->profile->rate_limit->took(n);
  return n;
}

// Called once per request (every redirect hop too) when its connection is
// ready, before the request is sent.
int on_prerequest(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->head_arrived) {
    t->request_sent = true;
    t->head_wait_start = Clock::now();
  }
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->check_deadlines(Clock::now()) ? 1 : 0;
}

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

HttpClient::HttpClient(HttpProfile profile) : profile_(profile) {}

void set_test_ca_file(std::filesystem::path ca_file) {
  std::lock_guard lock(ca_mutex);
  test_ca_file = std::move(ca_file);
}

Result<TransferEnd> HttpClient::get(std::string_view url, const Headers& headers, ResponseHandler& handler) const {
  if (!global_init()) return fail(Error::http("the HTTP library could not be initialised"));
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return fail(Error::http("the HTTP library could not create a request"));

  Transfer t;
  t.profile = &profile_;
  t.handler = &handler;
  t.easy = easy.get();
  t.url = std::string(url);

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  for (const auto& [name, value] : headers) {
    const std::string line = fmt::format("{}: {}", name, value);
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (next == nullptr) return fail(Error::http("out of memory building request headers"));
    (void)header_list.release();
    header_list.reset(next);
  }

  std::optional<std::filesystem::path> ca;
  {
    std::lock_guard lock(ca_mutex);
    ca = test_ca_file;
  }
  // Without a test authority, an https address uses the system's store,
  // looked for on the first such request; with no store at all it fails here
  // with a sentence saying so. Plain http (loopback only) needs none.
  std::string ca_file_text;
  std::string ca_folder_text;
  if (ca) {
    ca_file_text = ca->string();
  } else if (url.size() >= 6 && iequals(url.substr(0, 6), "https:")) {
    const TlsTrustSearch& system = system_tls_trust();
    if (!system.trust) return fail(Error::http(no_tls_trust_message(system)));
    if (system.trust->bundle) ca_file_text = system.trust->bundle->string();
    if (system.trust->folder) ca_folder_text = system.trust->folder->string();
  }
  // None leaves the proxy to libcurl's reading of the environment.
  const std::optional<std::string> proxy = system_proxy_for(url);
  if (proxy && !proxy->empty()) {
    t.proxy = *proxy;
  } else if (!proxy) {
    t.proxy = environment_proxy(url_origin(url).scheme);
  }
  const std::string user_agent = fmt::format("DunmarrowLauncher/{}", LAUNCHER_VERSION);
  const char* protocols = profile_.https_only ? "https" : "http,https";
  char error_buffer[CURL_ERROR_SIZE] = {};

  CURL* h = easy.get();
  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK; };
  set(CURLOPT_URL, t.url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_USERAGENT, user_agent.c_str());
  set(CURLOPT_HTTPHEADER, header_list.get());
  set(CURLOPT_NOSIGNAL, 1L);
  // A name lookup that hangs must not hold up a time-out or a cancel: the
  // resolver thread is left to finish on its own instead of being waited for
  // when the transfer is taken down.
  set(CURLOPT_QUICK_EXIT, 1L);
  // Behind a proxy, its answer to CONNECT is not the server's response head.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_PROTOCOLS_STR, protocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  set(CURLOPT_FOLLOWLOCATION, profile_.max_redirects > 0 ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, static_cast<long>(profile_.max_redirects));
  // "" means a direct connection, whatever the environment says.
  if (proxy) set(CURLOPT_PROXY, proxy->c_str());
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSL_OPTIONS, tls_library_options());
  set(CURLOPT_PROXY_SSL_OPTIONS, tls_library_options());
  if (!ca_file_text.empty() || !ca_folder_text.empty()) {
    // The store named replaces the TLS library's built-in one, so a default
    // folder is cleared. Schannel has no certificate folder and refuses the
    // option even when cleared: then there is none to clear.
    set(CURLOPT_CAINFO, ca_file_text.empty() ? nullptr : ca_file_text.c_str());
    const CURLcode folder_set =
        curl_easy_setopt(h, CURLOPT_CAPATH, ca_folder_text.empty() ? nullptr : ca_folder_text.c_str());
    ok = ok && (folder_set == CURLE_OK || (folder_set == CURLE_NOT_BUILT_IN && ca_folder_text.empty()));
  }
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(profile_.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(profile_.total_timeout.count()));
  if (profile_.receive_buffer > 0) set(CURLOPT_BUFFERSIZE, static_cast<long>(profile_.receive_buffer));
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, on_write);
  set(CURLOPT_WRITEDATA, &t);
  set(CURLOPT_PREREQFUNCTION, on_prerequest);
  set(CURLOPT_PREREQDATA, &t);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, on_progress);
  set(CURLOPT_XFERINFODATA, &t);
  if (!ok) return fail(Error::http("the HTTP library refused the request settings"));

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK)
    return fail(Error::http("the HTTP library refused the request"));
  t.head_wait_start = Clock::now();

  // Drive the transfer ourselves so the head and stall deadlines are checked
  // when they fall due, not only when libcurl next reports progress.
  std::optional<CURLcode> result;
  while (!result) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      curl_multi_remove_handle(multi.get(), h);
      return fail(Error::http(curl_multi_strerror(mc)));
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    if (result) break;
    if (t.check_deadlines(Clock::now())) break;
    if (handler.stop_requested()) {
      t.stopped = true;
      break;
    }
    auto wait = STOP_POLL;
    if (t.held) {
      // A new cap, or none, is seen here within one poll.
      const auto hold = std::chrono::ceil<std::chrono::milliseconds>(profile_.rate_limit->hold());
      if (hold.count() == 0) {
        t.held = false;
        t.last_body = Clock::now();
        // libcurl may hand the kept bytes over (and be held again) within this call.
        if (curl_easy_pause(h, CURLPAUSE_CONT) != CURLE_OK) {
          curl_multi_remove_handle(multi.get(), h);
          return fail(Error::http("the HTTP library could not resume the transfer"));
        }
        continue;
      }
      wait = std::min(wait, hold);
    }
    if (auto d = t.deadline()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*d - Clock::now());
      wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  curl_multi_remove_handle(multi.get(), h);

  if (t.error) return fail(*t.error);
  if (t.stopped) return TransferEnd::stopped;
  if (!result) return fail(Error::http("the transfer ended without a result"));
  if (*result != CURLE_OK) {
    // A proxy's refusal of the tunnel for HTTPS.
    long connect_code = 0;
    if (curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code) == CURLE_OK && connect_code == 407) {
      return fail(proxy_wants_credentials(t.proxy));
    }
    std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(*result));
    return fail(Error::http(std::move(text)));
  }
  if (!t.head_delivered && t.head_complete && !t.deliver_head()) {
    if (t.error) return fail(*t.error);
    return TransferEnd::stopped;
  }
  return TransferEnd::completed;
}

}  // namespace launcher::manifest
