#pragma once
// Data read on every action and replaced rarely, read without a lock: the
// writer builds a new immutable version and publishes it through an atomic
// pointer; a reader pins the version it reads, and the writer frees the old
// version only once no reader can still hold it.
//
// A reader counts itself in one of a few padded slots chosen by its thread
// (so readers share no cache line), under the parity of the current epoch.
// The writer swaps the pointer, moves the epoch on and waits until the old
// parity's count of every slot is zero: every reader that could have loaded
// the old version has then left. New readers count under the new parity, so
// the writer is never starved. A reader makes no heap call.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/thread_id.h"

namespace halden {

// The reader counts and the epoch that the writer waits out.
class ReadEpochs {
 public:
  class [[nodiscard]] Pin {
   public:
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    ~Pin() { count_.fetch_sub(1, std::memory_order_release); }

   private:
    friend class ReadEpochs;
    explicit Pin(std::atomic<std::uint32_t>& count) : count_(count) {}
    std::atomic<std::uint32_t>& count_;  // weak
  };

  ReadEpochs() = default;
  ReadEpochs(const ReadEpochs&) = delete;
  ReadEpochs& operator=(const ReadEpochs&) = delete;

  // Counts the calling thread in until the pin goes. Loads made while it is
  // held see at least what the last writer published before its epoch moved.
  // Inline: every dropped action enters once, and the call was a tenth of it.
  Pin Enter() {
    Slot& slot = SlotOfThisThread();
    std::uint32_t epoch = epoch_.load(std::memory_order_seq_cst);
    for (;;) {
      std::atomic<std::uint32_t>& count = slot.readers[epoch & 1];
      count.fetch_add(1, std::memory_order_seq_cst);
      // Counted while the epoch still stood: a writer that moves it from here
      // on sees this count and waits for it. Otherwise count again under the
      // new epoch, whose writer has published before moving it.
      const std::uint32_t now = epoch_.load(std::memory_order_seq_cst);
      if (now == epoch) return Pin(count);
      count.fetch_sub(1, std::memory_order_release);
      epoch = now;
    }
  }

  // Writer side, after the new version was published: returns once every
  // reader that entered before this call has left. One writer at a time.
  void WaitForEarlierReaders();

 private:
  static constexpr std::size_t kSlots = 32;
  struct alignas(64) Slot {
    std::atomic<std::uint32_t> readers[2] = {};  // by epoch parity
  };

  Slot& SlotOfThisThread() {
    // Fibonacci hashing: Windows thread ids are multiples of four, and a native
    // thread's id may be an aligned address; the top bits spread both.
    const std::uint32_t mixed = CurrentThreadId() * 2654435769u;
    return slots_[mixed >> 27];
  }

  Slot slots_[kSlots];
  std::atomic<std::uint32_t> epoch_{0};
};

// One published version of T; null until the first is published.
template <class T>
class Published {
 public:
  // What a reader holds: the version it pinned, valid until this goes.
  class [[nodiscard]] View {
   public:
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    T* get() const { return version_; }
    T* operator->() const { return version_; }
    T& operator*() const { return *version_; }
    explicit operator bool() const { return version_ != nullptr; }

   private:
    friend class Published;
    // Pinned first, then loaded: the pin is what keeps the version alive.
    View(ReadEpochs& epochs, const std::atomic<T*>& current)
        : pin_(epochs.Enter()), version_(current.load(std::memory_order_acquire)) {}
    ReadEpochs::Pin pin_;
    T* version_;
  };

  Published() = default;
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;
  // No reader may be left: the last version is freed without a wait.
  ~Published() { delete current_.load(std::memory_order_acquire); }

  View Read() { return View(epochs_, current_); }

  // Publishes fresh and frees the version it replaces once no reader holds
  // it. One writer at a time; readers go on meanwhile.
  void Publish(std::unique_ptr<T> fresh) {
    std::unique_ptr<T> old(current_.exchange(fresh.release(), std::memory_order_seq_cst));
    if (old) epochs_.WaitForEarlierReaders();
  }

 private:
  ReadEpochs epochs_;
  std::atomic<T*> current_{nullptr};
};

}  // namespace halden
