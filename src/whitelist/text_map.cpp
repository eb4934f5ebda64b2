#include "whitelist/text_map.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace halden {

namespace {

constexpr std::size_t kFirstCapacity = 16;

// Keys are short (addresses, host names), so they are hashed and compared a
// machine word of code units at a time; a call to a byte hash cost more than
// the rest of a lookup.
using Word = std::size_t;
constexpr std::size_t kUnitsPerWord = sizeof(Word) / sizeof(char16_t);

Word LoadWord(const char16_t* units) {
  Word word;
  std::memcpy(&word, units, sizeof word);
  return word;
}

}  // namespace

bool SameUnits(const char16_t* a, const char16_t* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + kUnitsPerWord <= n; i += kUnitsPerWord) {
    if (LoadWord(a + i) != LoadWord(b + i)) return false;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

std::size_t TextHash(std::u16string_view key) {
  constexpr bool kWide = sizeof(Word) >= 8;
  Word h = kWide ? static_cast<Word>(14695981039346656037ull) : 2166136261u;
  const Word prime = kWide ? static_cast<Word>(1099511628211ull) : 16777619u;
  const char16_t* units = key.data();
  const std::size_t n = key.size();
  std::size_t i = 0;
  for (; i + kUnitsPerWord <= n; i += kUnitsPerWord) h = (h ^ LoadWord(units + i)) * prime;
  for (; i < n; ++i) h = (h ^ units[i]) * prime;
  h = (h ^ n) * prime;
  return h ^ (h >> (kWide ? 29 : 15));
}

TextMap::TextMap(std::initializer_list<value_type> values) {
  for (const value_type& value : values) emplace(value);
}

// The index refers to the other map's nodes, so a copy builds its own.
TextMap::TextMap(const TextMap& other) : map_(other.map_), lengths_(other.lengths_) { Rebuild(0); }

// Moving a std::map hands its nodes over, so the index stays valid with them.
TextMap::TextMap(TextMap&& other) noexcept
    : map_(std::move(other.map_)), lengths_(std::move(other.lengths_)), slots_(std::move(other.slots_)) {
  other.clear();
}

TextMap& TextMap::operator=(const TextMap& other) {
  if (this != &other) {
    map_ = other.map_;
    lengths_ = other.lengths_;
    Rebuild(0);
  }
  return *this;
}

TextMap& TextMap::operator=(TextMap&& other) noexcept {
  if (this != &other) {
    map_ = std::move(other.map_);
    lengths_ = std::move(other.lengths_);
    slots_ = std::move(other.slots_);
    other.clear();
  }
  return *this;
}

std::size_t TextMap::Probe(std::u16string_view key, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (!slot.key) return i;
    if (slot.hash == static_cast<std::uint32_t>(hash) && slot.size == key.size() &&
        SameUnits(slot.key, key.data(), slot.size)) {
      return i;
    }
  }
}

TextMap::iterator TextMap::find(std::u16string_view key) {
  if (slots_.empty()) return map_.end();
  const Slot& slot = slots_[Probe(key, TextHash(key))];
  return slot.key ? slot.entry : map_.end();
}

TextMap::const_iterator TextMap::find(std::u16string_view key) const {
  return const_cast<TextMap*>(this)->find(key);
}

TextMap::const_iterator TextMap::find(std::u16string_view key, std::size_t hash) const {
  if (slots_.empty()) return map_.end();
  const Slot& slot = slots_[Probe(key, hash)];
  return slot.key ? slot.entry : map_.end();
}

TextMap::mapped_type& TextMap::at(std::u16string_view key) {
  const iterator it = find(key);
  if (it == map_.end()) throw std::out_of_range("TextMap::at");
  return it->second;
}

const TextMap::mapped_type& TextMap::at(std::u16string_view key) const {
  return const_cast<TextMap*>(this)->at(key);
}

TextMap::mapped_type& TextMap::operator[](const key_type& key) {
  const iterator it = find(key);
  if (it != map_.end()) return it->second;
  return emplace(key, mapped_type()).first->second;
}

TextMap::mapped_type& TextMap::operator[](key_type&& key) {
  const iterator it = find(key);
  if (it != map_.end()) return it->second;
  return emplace(std::move(key), mapped_type()).first->second;
}

void TextMap::clear() noexcept {
  map_.clear();
  lengths_.clear();
  slots_.clear();
}

void TextMap::NoteLength(std::size_t length) {
  const auto at = std::lower_bound(lengths_.begin(), lengths_.end(), length);
  if (at == lengths_.end() || *at != length) lengths_.insert(at, length);
}

void TextMap::Index(iterator entry) {
  NoteLength(entry->first.size());
  // map_ already holds the new entry: grow while it would fill more than
  // three quarters of the slots.
  if (map_.size() * 4 > slots_.size() * 3) {
    Rebuild(slots_.empty() ? kFirstCapacity : slots_.size() * 2);
    return;  // the rebuild took every entry, this one included
  }
  const std::size_t hash = TextHash(entry->first);
  slots_[Probe(entry->first, hash)] = FilledSlot(entry, hash);
}

void TextMap::Rebuild(std::size_t capacity) {
  if (map_.empty()) {
    slots_.clear();
    return;
  }
  while (capacity < kFirstCapacity || map_.size() * 4 > capacity * 3) {
    capacity = capacity < kFirstCapacity ? kFirstCapacity : capacity * 2;
  }
  slots_.assign(capacity, Slot{});
  for (iterator it = map_.begin(); it != map_.end(); ++it) {
    const std::size_t hash = TextHash(it->first);
    slots_[Probe(it->first, hash)] = FilledSlot(it, hash);
  }
}

}  // namespace halden
