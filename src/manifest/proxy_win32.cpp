// Windows' proxy settings for the current user, as WinHTTP reads them: the
// manual proxy and its bypass list, and automatic configuration (detection
// by WPAD, or a PAC script's address), which WinHTTP runs for each address.
// The environment variables win when any is set, since someone who set one
// meant it for this program; libcurl then reads them itself.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <map>
#include <mutex>

#include "core/log.h"
#include "core/win32.h"
#include "manifest/proxy.h"

namespace launcher::manifest {

namespace {

constexpr std::string_view LOG = "launcher::manifest";
// A laptop that moves to another network may get another proxy: what the
// settings gave for an origin is asked again after this long.
constexpr std::chrono::seconds REMEMBERED_FOR{60};
// WinHTTP's wait on a PAC script's server or on detection.
constexpr int AUTO_PROXY_TIMEOUT_MS = 5000;

std::string narrow_or_empty(const wchar_t* text) { return text == nullptr ? std::string() : win32::narrow(text); }

// The strings WinHTTP hands over are the caller's to free.
struct IeConfig {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  bool read = false;
  IeConfig() { read = WinHttpGetIEProxyConfigForCurrentUser(&config) != FALSE; }
  ~IeConfig() {
    for (wchar_t* text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
      if (text != nullptr) GlobalFree(text);
    }
  }
  IeConfig(const IeConfig&) = delete;
  IeConfig& operator=(const IeConfig&) = delete;
};

struct Session {
  HINTERNET handle = nullptr;
  Session()
      : handle(WinHttpOpen(L"DunmarrowLauncher", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0)) {
    if (handle != nullptr) {
      WinHttpSetTimeouts(handle, AUTO_PROXY_TIMEOUT_MS, AUTO_PROXY_TIMEOUT_MS, AUTO_PROXY_TIMEOUT_MS,
                         AUTO_PROXY_TIMEOUT_MS);
    }
  }
  ~Session() {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

// What automatic configuration gives for `url`: the proxy ("" direct), or
// none when it found no script, so that the manual settings apply.
std::optional<std::string> automatic_proxy(std::string_view url, const UrlOrigin& origin,
                                           const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& ie) {
  Session session;
  if (session.handle == nullptr) return std::nullopt;
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (ie.fAutoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (ie.lpszAutoConfigUrl != nullptr) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = ie.lpszAutoConfigUrl;
  }
  // A PAC server inside a company may ask for the user's Windows sign-in.
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  const std::wstring wide_url = win32::widen(url);
  if (!WinHttpGetProxyForUrl(session.handle, wide_url.c_str(), &options, &info)) {
    log::info(LOG, "no automatic proxy configuration for {}: {}", origin.host, win32::last_error().message());
    return std::nullopt;
  }
  std::string proxy;
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy != nullptr) {
    // Loopback was settled by the user's own bypass list before the script ran.
    proxy = pick_proxy(narrow_or_empty(info.lpszProxy), narrow_or_empty(info.lpszProxyBypass) + ";<-loopback>",
                       origin.scheme, origin.host);
  }
  for (wchar_t* text : {info.lpszProxy, info.lpszProxyBypass}) {
    if (text != nullptr) GlobalFree(text);
  }
  return proxy;
}

std::string settings_proxy(std::string_view url, const UrlOrigin& origin) {
  IeConfig ie;
  if (!ie.read) return "";
  const std::string bypass = narrow_or_empty(ie.config.lpszProxyBypass);
  // Loopback goes direct unless the bypass list says otherwise, without
  // asking a script, as Windows' own handling does.
  if (is_loopback_host(origin.host) && bypasses_proxy(bypass, origin.host)) return "";
  if (ie.config.fAutoDetect || ie.config.lpszAutoConfigUrl != nullptr) {
    if (std::optional<std::string> automatic = automatic_proxy(url, origin, ie.config)) return *automatic;
  }
  return pick_proxy(narrow_or_empty(ie.config.lpszProxy), bypass, origin.scheme, origin.host);
}

struct Remembered {
  std::string proxy;
  std::chrono::steady_clock::time_point at;
};
std::mutex remembered_mutex;
std::map<std::string, Remembered> remembered;  // by scheme://host; guarded by remembered_mutex

}  // namespace

std::optional<std::string> system_proxy_for(std::string_view url) {
  if (proxy_variables_set()) return std::nullopt;
  const UrlOrigin origin = url_origin(url);
  const std::string key = origin.scheme + "://" + origin.host;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(remembered_mutex);
    if (auto it = remembered.find(key); it != remembered.end() && now - it->second.at < REMEMBERED_FOR) {
      return it->second.proxy;
    }
  }
  // Asked outside the lock: detection may take seconds, and other threads'
  // requests to other origins need not wait for it.
  std::string proxy = settings_proxy(url, origin);
  if (!proxy.empty()) log::info(LOG, "{} goes through the proxy {}", key, proxy);
  std::lock_guard lock(remembered_mutex);
  remembered[key] = {proxy, now};
  return proxy;
}

}  // namespace launcher::manifest
