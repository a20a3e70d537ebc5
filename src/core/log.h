// The process-wide log front end. Modules log through these functions; the
// entry installs the sink (the file logger) once at start-up. Without a sink,
// records are dropped. Thread-safe: the sink is set before threads start.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

namespace launcher::log {

enum class Level : std::uint8_t { error, warn, info, debug, trace };

class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

// Makes `sink` the process logger (null removes it). The sink must outlive its use.
void set_sink(Sink* sink);
Sink* sink();

void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::info, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace launcher::log
