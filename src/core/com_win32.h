// COM for the Windows platform layer alone (the *_win32.cpp files that use
// the shell's objects: the shortcut writer and the folder picker).
#pragma once

#include <windows.h>

namespace launcher::win32 {

// COM for the calling thread, as the single-threaded apartment the shell's
// objects want, for as long as the object lives. A thread that already has
// COM in the other model keeps it, and result() is then success: the shell
// link object and the file dialog work in both.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  HRESULT result() const { return result_ == RPC_E_CHANGED_MODE ? S_OK : result_; }

 private:
  HRESULT result_;
};

// A COM interface pointer, released with the object.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  T* operator->() const { return p_; }
  T* get() const { return p_; }
  // Where a call that creates the object puts it.
  T** out() { return &p_; }
  void** out_void() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

}  // namespace launcher::win32
