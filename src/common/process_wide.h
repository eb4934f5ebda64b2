#pragma once
// Storage for a process-wide object of the module: built in place, destroyed
// with the module's static objects at unload, unless a thread that may still
// use it was left running. Then the module stays mapped (it is pinned) and
// the object stays too, so that thread never meets a freed lock or buffer.
#include <atomic>
#include <new>
#include <utility>

namespace halden {

namespace process_wide_detail {
inline std::atomic<bool> g_kept_at_unload{false};
}  // namespace process_wide_detail

// From now on no ProcessWide object is destroyed. Called once a worker has
// been abandoned, before the module's remaining static objects go.
inline void KeepProcessObjectsAtUnload() {
  process_wide_detail::g_kept_at_unload.store(true, std::memory_order_release);
}
inline bool ProcessObjectsKept() {
  return process_wide_detail::g_kept_at_unload.load(std::memory_order_acquire);
}

template <class T>
class ProcessWide {
 public:
  template <class... Args>
  explicit ProcessWide(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  ProcessWide(const ProcessWide&) = delete;
  ProcessWide& operator=(const ProcessWide&) = delete;
  ~ProcessWide() {
    if (!ProcessObjectsKept()) get().~T();
  }

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace halden
