#include "env/user_name.h"

#include <utility>

namespace halden {

bool IsInteractiveUserName(const std::u16string& name) {
  static constexpr char16_t kSystem[] = u"system";
  if (name.empty()) return false;
  if (name.size() != 6) return true;
  for (std::size_t i = 0; i < 6; ++i) {
    const char16_t c = name[i] >= u'A' && name[i] <= u'Z' ? static_cast<char16_t>(name[i] + 32) : name[i];
    if (c != kSystem[i]) return true;
  }
  return false;
}

UserNameSource::UserNameSource(Lookup lookup)
    : lookup_(lookup), current_(new Name{std::u16string(), false, nullptr}) {}

UserNameSource::~UserNameSource() {
  const Name* name = current_.load(std::memory_order_acquire);
  while (name) delete std::exchange(name, name->older);
}

void UserNameSource::Publish(std::u16string text) {
  const Name* old = current_.load(std::memory_order_acquire);
  if (old->text == text) return;
  const bool final = IsInteractiveUserName(text);
  current_.store(new Name{std::move(text), final, old}, std::memory_order_release);
}

void UserNameSource::Start(std::uint32_t now_ms) {
  next_lookup_ms_.store(now_ms + kLookupIntervalMs, std::memory_order_relaxed);
  Publish(lookup_());
}

const std::u16string& UserNameSource::Current(std::uint32_t now_ms) {
  const Name* name = current_.load(std::memory_order_acquire);
  if (name->final) return name->text;
  const std::uint32_t due = next_lookup_ms_.load(std::memory_order_relaxed);
  if (static_cast<std::int32_t>(now_ms - due) < 0) return name->text;
  // One thread looks; the others go on with the name as it stands.
  if (looking_.exchange(true, std::memory_order_acquire)) return name->text;
  next_lookup_ms_.store(now_ms + kLookupIntervalMs, std::memory_order_relaxed);
  Publish(lookup_());
  looking_.store(false, std::memory_order_release);
  return current_.load(std::memory_order_acquire)->text;
}

}  // namespace halden
