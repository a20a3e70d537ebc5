// Starting the engine's named threads. Each platform layer (threads_posix.cpp,
// later threads_win32.cpp) gives `name_thread`.
#pragma once

#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace launcher::engine {

// Names `thread` as tools (ps -L, a debugger) show it; at most 15 bytes.
void name_thread(std::thread& thread, const char* name);

// Ends the program: the engine cannot work without any of its threads.
[[noreturn]] void thread_start_failed(std::string_view abort_message, const std::system_error& error);

// Starts `body` on a new thread called `name`; a thread that cannot be
// created ends the program with `abort_message`.
template <class F>
std::thread start_named_thread(const char* name, std::string_view abort_message, F body) {
  try {
    // Named by its creator, so the name is there before start_named_thread returns.
    std::thread thread(std::move(body));
    name_thread(thread, name);
    return thread;
  } catch (const std::system_error& e) {
    thread_start_failed(abort_message, e);
  }
}

}  // namespace launcher::engine
