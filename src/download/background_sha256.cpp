/*
 * Hashes a byte stream on a helper thread through a ring of buffers. The caller's thread copies
 * bytes into a slot outside the queued range, then queues it by raising filled_; the helper hashes
 * the slot at head_ and releases it by advancing head_ and lowering filled_. One condition
 * variable carries both signals, and the digest is read or reset only after the queue has drained.
 */
#include "download/background_sha256.h"

#include <algorithm>
#include <cstring>

namespace launcher::download {

BackgroundSha256::BackgroundSha256(std::size_t slots, std::size_t slot_size) noexcept
    : slot_size_(std::max<std::size_t>(slot_size, 1)), slots_(std::max<std::size_t>(slots, 2)) {
  for (Slot& slot : slots_) slot.data = std::make_unique<std::byte[]>(slot_size_);
  helper_ = std::thread([this] { run(); });
}

BackgroundSha256::~BackgroundSha256() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  helper_.join();
}

void BackgroundSha256::update(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    if (filling_ == nullptr) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return filled_ < slots_.size(); });
      // The slot is outside the queued range until it is submitted, so the
      // helper does not look at it while it is being filled.
      filling_ = &slots_[(head_ + filled_) % slots_.size()];
      filling_->size = 0;
    }
    const std::size_t n = std::min(bytes.size(), slot_size_ - filling_->size);
    std::memcpy(filling_->data.get() + filling_->size, bytes.data(), n);
    filling_->size += n;
    bytes = bytes.subspan(n);
    // Full slots only: waking the helper for every small piece costs more
    // than the hashing it saves.
    if (filling_->size == slot_size_) submit();
  }
}

void BackgroundSha256::submit() {
  if (filling_ == nullptr) return;
  filling_ = nullptr;
  {
    std::lock_guard lock(mutex_);
    ++filled_;
  }
  changed_.notify_all();
}

void BackgroundSha256::reset() {
  // The partly filled slot is kept for reuse, while slots already queued are still hashed before
  // the digest is cleared.
  if (filling_ != nullptr) filling_->size = 0;
  std::unique_lock lock(mutex_);
  drain(lock);
  sha_.reset();
  hashed_ = 0;
}

std::string BackgroundSha256::finish_hex() {
  // The last slot may be only partly filled and would otherwise never reach the helper.
  submit();
  std::unique_lock lock(mutex_);
  drain(lock);
  hashed_ = 0;
  return sha_.finish_hex();
}

void BackgroundSha256::drain(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [&] { return filled_ == 0; });
}

void BackgroundSha256::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return filled_ > 0 || stopping_; });
    // Tested before the queue is looked at, so destruction abandons slots still waiting instead of
    // hashing them.
    if (stopping_) return;
    const Slot& slot = slots_[head_];
    // Hashing runs unlocked so the caller can keep filling other slots; this one stays counted in
    // filled_ until afterwards, which keeps it from being overwritten.
    lock.unlock();
    sha_.update(slot.data.get(), slot.size);
    if (after_hashing) after_hashing(hashed_, slot.size);
    hashed_ += slot.size;
    lock.lock();
    head_ = (head_ + 1) % slots_.size();
    --filled_;
    changed_.notify_all();
  }
}

}  // namespace launcher::download
