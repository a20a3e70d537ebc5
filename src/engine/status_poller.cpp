#include "engine/status_poller.h"

#include "core/log.h"
#include "engine/monitor.h"
#include "news/news.h"

namespace launcher::engine {

void run_status_poller(std::shared_ptr<Shared> shared, manifest::BaseUrl base) {
  while (!shared->shutting_down.load()) {
    PlayerCount count{PlayerCount::Kind::unavailable, 0};
    // A request in flight is abandoned when the engine stops: the window
    // must not wait out the server's silence.
    Result<std::uint32_t> players =
        news::fetch_status(base, shared->config.fetch, [&shared] { return shared->shutting_down.load(); });
    if (shared->shutting_down.load()) break;
    if (players) {
      count = PlayerCount{PlayerCount::Kind::known, *players};
    } else {
      log::warn(LOG_TARGET, "server status unavailable: {}", players.error().chain_text());
    }
    // An unchanged answer is not a change: no repaint for it.
    shared->publish_if([&](EngineState& s) {
      if (s.players == count) return false;
      s.players = count;
      return true;
    });
    // The interval runs from the end of this answer, however long it took.
    if (!sleep_unless_stopping(*shared, shared->config.status_interval)) break;
  }
  shared->status_ended = true;
}

}  // namespace launcher::engine
