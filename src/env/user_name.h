#pragma once
// The user name every record carries. The first lookup runs at Init, often
// before anyone has logged on; while the name is empty or the system
// account's own, it is looked up again at most once a minute. The first
// interactive user's name is kept for the life of the collector.
#include <atomic>
#include <cstdint>
#include <string>

namespace halden {

class UserNameSource {
 public:
  static constexpr std::uint32_t kLookupIntervalMs = 60000;
  using Lookup = std::u16string (*)();

  explicit UserNameSource(Lookup lookup);
  UserNameSource(const UserNameSource&) = delete;
  UserNameSource& operator=(const UserNameSource&) = delete;
  ~UserNameSource();

  // The first lookup, at Init.
  void Start(std::uint32_t now_ms);
  // The name as it stands; looks up again on this thread when due. The
  // reference stays valid for the life of the source.
  const std::u16string& Current(std::uint32_t now_ms);
  // The name once it is kept for good, else null: a caller asks this first
  // and reads the tick for Current only when it must.
  const std::u16string* FinalName() const {
    const Name* name = current_.load(std::memory_order_acquire);
    return name->final ? &name->text : nullptr;
  }

 private:
  // Published once and never changed; older names stay until the source goes,
  // since another thread may still be writing one into a record.
  struct Name {
    std::u16string text;
    bool final;
    const Name* older;
  };
  void Publish(std::u16string text);

  Lookup lookup_;
  std::atomic<const Name*> current_;
  std::atomic<std::uint32_t> next_lookup_ms_{0};
  std::atomic<bool> looking_{false};
};

// True for a name that stays: not empty and not the system account's own
// ("system" in any case).
bool IsInteractiveUserName(const std::u16string& name);

}  // namespace halden
