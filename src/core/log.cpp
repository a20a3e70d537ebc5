/*
 * Hands log records to one process-wide sink, held in an atomic pointer.
 */
#include "core/log.h"

#include <atomic>

namespace launcher::log {
namespace {
std::atomic<Sink*> g_sink{nullptr};
}

void set_sink(Sink* sink) { g_sink.store(sink, std::memory_order_release); }

Sink* sink() { return g_sink.load(std::memory_order_acquire); }

void write(Level level, std::string_view target, std::string_view message) {
  // Loaded once, so the null test and both calls use the same sink.
  Sink* s = sink();
  if (s != nullptr && s->enabled(level, target)) s->write(level, target, message);
}

}  // namespace launcher::log
