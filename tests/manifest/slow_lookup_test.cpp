// A name lookup that hangs (a dead DNS server, a captive network) must not
// hold up the client's time-outs or a cancel: libcurl resolves on a thread of
// its own, and taking a transfer down must not wait for that thread.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "manifest/http_client.h"

namespace {

using namespace std::chrono_literals;

// Lookups of this name hang until the test lets them go (or, should the code
// under test wait for them, until a limit that fails the test in time).
constexpr std::string_view kStalledHost = "stalled-lookup.test";
constexpr auto kLongestStall = 10s;

std::mutex lookup_mutex;
std::condition_variable lookup_changed;
int lookups_started = 0;        // guarded by lookup_mutex
int lookups_finished = 0;       // guarded by lookup_mutex
bool lookups_released = false;  // guarded by lookup_mutex

}  // namespace

// Stands in for the C library's getaddrinfo in this test program; every
// other name goes to the real one.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  if (node != nullptr && node == kStalledHost) {
    std::unique_lock lock(lookup_mutex);
    ++lookups_started;
    lookup_changed.notify_all();
    lookup_changed.wait_for(lock, kLongestStall, [] { return lookups_released; });
    ++lookups_finished;
    lookup_changed.notify_all();
    return EAI_NONAME;
  }
  static const auto real = reinterpret_cast<int (*)(const char*, const char*, const addrinfo*, addrinfo**)>(
      ::dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, result);
}

namespace launcher::manifest {
namespace {

// Counts the stalled lookups of one test, and lets them all finish when it
// goes, waiting until they have.
class StalledLookups {
 public:
  StalledLookups() {
    std::lock_guard lock(lookup_mutex);
    lookups_started = lookups_finished = 0;
    lookups_released = false;
  }
  ~StalledLookups() {
    std::unique_lock lock(lookup_mutex);
    lookups_released = true;
    lookup_changed.notify_all();
    lookup_changed.wait_for(lock, 2 * kLongestStall, [] { return lookups_finished == lookups_started; });
  }
  StalledLookups(const StalledLookups&) = delete;
  StalledLookups& operator=(const StalledLookups&) = delete;

  bool started() const {
    std::lock_guard lock(lookup_mutex);
    return lookups_started > 0;
  }
  // A lookup has begun and not returned yet.
  bool stalling() const {
    std::lock_guard lock(lookup_mutex);
    return lookups_started > lookups_finished;
  }
};

struct Ignore : ResponseHandler {
  bool on_head(const ResponseHead&) override { return true; }
  bool on_body(std::span<const std::byte>) override { return true; }
};

const std::string kUrl = "http://" + std::string(kStalledHost) + ":9/manifest.json";

TEST(SlowNameLookup, TheConnectTimeOutStillEndsTheCall) {
  StalledLookups lookups;
  HttpProfile profile;
  profile.connect_timeout = 300ms;
  profile.total_timeout = 1s;
  Ignore handler;
  auto end = HttpClient(profile).get(kUrl, {}, handler);
  const bool stalling = lookups.stalling();
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().kind(), ErrorKind::http);
  EXPECT_TRUE(lookups.started());
  EXPECT_TRUE(stalling) << "the call waited for the lookup to end: " << end.error().chain_text();
}

TEST(SlowNameLookup, ACancelStillEndsTheCall) {
  StalledLookups lookups;
  HttpProfile patient;
  patient.connect_timeout = 60s;
  patient.total_timeout = 60s;
  struct CancelOnceLookingUp : Ignore {
    const StalledLookups* lookups = nullptr;
    bool stop_requested() const override { return lookups->started(); }
  } handler;
  handler.lookups = &lookups;
  auto end = HttpClient(patient).get(kUrl, {}, handler);
  const bool stalling = lookups.stalling();
  ASSERT_TRUE(end.has_value()) << end.error().chain_text();
  EXPECT_EQ(*end, TransferEnd::stopped);
  EXPECT_TRUE(stalling) << "the cancel waited for the lookup to end";
}

}  // namespace
}  // namespace launcher::manifest
