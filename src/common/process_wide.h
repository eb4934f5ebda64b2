#pragma once
// The module's process-wide objects: each is built in place on first use and
// destroyed at unload, in the order of UnloadOrder, as the first step of the
// module's unload sequence; none is built twice in one load. When a thread
// that may still use them was left running, the module stays mapped (it is
// pinned) and every object stays too, so that thread never meets a freed lock
// or buffer.
#include <atomic>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <utility>

namespace halden {

// The order in which the process-wide objects go at unload, first to go
// first. Each object depends only on those below it.
enum class UnloadOrder : unsigned {
  kCollector,       // first: it stops the watcher thread, which uses everything below
  kProcessGuids,    // the GUID provider
  kInstallDir,      // the installation directory cache, asked by the two above
  kObjectOwners,    // the process's accounts that found objects are checked against
  kEnvelopeBlocks,  // the report envelopes' shared buffers
  kLogger,          // everything above logs until it goes
  kClock,           // the time stamps of the logger's lines
  kCount
};

// One object known to a registry.
class ProcessWideEntry {
 public:
  // Destroys the object, if it was built; false when it must stay, and with
  // it every object that goes after it.
  virtual bool Unload() = 0;

 protected:
  constexpr ProcessWideEntry() = default;
  ~ProcessWideEntry() = default;
};

// Knows each built object by its place in UnloadOrder and destroys them in
// that order. Constant-initialised, so objects may enrol before any
// constructor of the module has run.
class ProcessWideRegistry {
 public:
  constexpr ProcessWideRegistry() = default;
  ProcessWideRegistry(const ProcessWideRegistry&) = delete;
  ProcessWideRegistry& operator=(const ProcessWideRegistry&) = delete;

  // One object per place; any thread.
  void Enrol(UnloadOrder at, ProcessWideEntry& entry) {
    entries_[static_cast<std::size_t>(at)].store(&entry, std::memory_order_release);
  }

  // Every enrolled object in order, until one must stay.
  void UnloadAll() {
    for (std::atomic<ProcessWideEntry*>& slot : entries_) {
      if (kept()) return;
      ProcessWideEntry* entry = slot.exchange(nullptr, std::memory_order_acq_rel);
      if (entry && !entry->Unload()) kept_.store(true, std::memory_order_release);
    }
    if (!kept()) unloaded_.store(true, std::memory_order_release);
  }

  // True once an object had to stay: nothing is destroyed from then on.
  bool kept() const { return kept_.load(std::memory_order_acquire); }
  // True once UnloadAll destroyed every object: nothing may be built again,
  // as nothing would destroy it.
  bool unloaded() const { return unloaded_.load(std::memory_order_acquire); }

 private:
  std::atomic<ProcessWideEntry*> entries_[static_cast<std::size_t>(UnloadOrder::kCount)] = {};
  std::atomic<bool> kept_{false};
  std::atomic<bool> unloaded_{false};
};

// The module's registry; the module's unload sequence runs it.
inline ProcessWideRegistry g_process_objects;

inline bool ProcessObjectsKept() { return g_process_objects.kept(); }
inline bool ProcessObjectsUnloaded() { return g_process_objects.unloaded(); }

// The storage of one process-wide object. The holder is constant-initialised
// and has no destructor of its own: the object is built by Emplace and goes
// only with its registry's sequence (or Destroy).
template <class T>
class ProcessWide final : public ProcessWideEntry {
 public:
  // Runs at unload before the object is destroyed; false keeps it.
  using Stop = bool (*)(T&);

  constexpr explicit ProcessWide(UnloadOrder at, Stop stop = nullptr,
                                 ProcessWideRegistry& registry = g_process_objects)
      : at_(at), stop_(stop), registry_(registry) {}
  ProcessWide(const ProcessWide&) = delete;
  ProcessWide& operator=(const ProcessWide&) = delete;

  // The object, or null before Emplace and after Destroy; any thread.
  T* get() const { return object_.load(std::memory_order_acquire); }

  // Builds the object and enrols it. The caller serialises the calls and
  // makes at most one while the object exists. Once the object was destroyed,
  // or the registry has destroyed everything, every call throws
  // std::logic_error("Dead Reference Detected") and builds nothing: an object
  // built then would never be destroyed.
  template <class... Args>
  T& Emplace(Args&&... args) {
    if (destroyed_.load(std::memory_order_acquire) || registry_.unloaded()) {
      throw std::logic_error("Dead Reference Detected");
    }
    T* object = new (storage_) T(std::forward<Args>(args)...);
    object_.store(object, std::memory_order_release);
    registry_.Enrol(at_, *this);
    return *object;
  }

  // Destroys the object now, for good; later get() calls see null.
  void Destroy() {
    if (T* object = object_.exchange(nullptr, std::memory_order_acq_rel)) {
      destroyed_.store(true, std::memory_order_release);
      object->~T();
    }
  }

  bool Unload() override {
    T* object = get();
    if (object && stop_ && !stop_(*object)) return false;
    Destroy();
    return true;
  }

 private:
  alignas(T) unsigned char storage_[sizeof(T)] = {};
  std::atomic<T*> object_{nullptr};
  std::atomic<bool> destroyed_{false};
  const UnloadOrder at_;
  const Stop stop_;
  ProcessWideRegistry& registry_;  // weak
};

}  // namespace halden
