// The unbounded queue of commands from the window to the worker. Any thread
// may send; only the worker receives. Its mutex is its own and is never held
// together with the engine's three.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "engine/state.h"

namespace launcher::engine {

class CommandChannel {
 public:
  // Queues `command`; false (and the command is dropped) once the worker has ended.
  bool send(Command command) {
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_) return false;
      queue_.push_back(std::move(command));
    }
    ready_.notify_one();
    return true;
  }

  // The next command, waiting for one; none once every sender has gone and
  // the queue is empty.
  std::optional<Command> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || senders_gone_; });
    if (queue_.empty()) return std::nullopt;
    Command next = std::move(queue_.front());
    queue_.pop_front();
    return next;
  }

  // The window's engine is gone: nothing more will be sent.
  void close_sender() {
    {
      std::lock_guard lock(mutex_);
      senders_gone_ = true;
    }
    ready_.notify_all();
  }

  // The worker has ended: queued and later commands are dropped.
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Command> queue_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
};

}  // namespace launcher::engine
