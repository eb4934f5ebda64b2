#pragma once
// The map of one whitelist's key texts to their ports. It is an ordered map
// (iteration, insertion, the first of two equal keys winning, comparison)
// with a hash index beside it, so that finding a key costs the same however
// many keys there are. Keys are compared by their UTF-16 code units.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halden {

// Port texts as written in the whitelist; {"*"} stands for every port. The
// transparent comparator orders exactly as std::u16string does (by code units)
// and lets a lookup take a view of the agent's text without copying it.
using PortSet = std::set<std::u16string, std::less<>>;

// Keys are short (addresses, host names), so they are hashed and compared a
// machine word of code units at a time; a call to a byte hash cost more than
// the rest of a lookup. Inline: a dropped action hashes and compares a few
// short texts, and the calls were a tenth of its cost.
namespace text_words {
using Word = std::size_t;
constexpr std::size_t kUnitsPerWord = sizeof(Word) / sizeof(char16_t);
inline Word LoadWord(const char16_t* units) {
  Word word;
  std::memcpy(&word, units, sizeof word);
  return word;
}
}  // namespace text_words

// The hash of a key text, as the map's index takes it: FNV-1a over machine
// words of code units, folded so that the low bits depend on every bit.
inline std::size_t TextHash(std::u16string_view key) {
  using namespace text_words;
  constexpr bool kWide = sizeof(Word) >= 8;
  const Word basis = kWide ? static_cast<Word>(14695981039346656037ull) : 2166136261u;
  const Word prime = kWide ? static_cast<Word>(1099511628211ull) : 16777619u;
  const char16_t* units = key.data();
  const std::size_t n = key.size();
  Word h = basis;
  std::size_t i = 0;
  // Past 16 units (an IPv4 text never is) alternate words go to two lanes
  // first, so that each lane's multiplications wait only for its own: a
  // dropped DNS action waits on this chain, which one lane made twice as long.
  if (n > 16) {
    Word odd = basis;
    for (; i + 2 * kUnitsPerWord <= n; i += 2 * kUnitsPerWord) {
      h = (h ^ LoadWord(units + i)) * prime;
      odd = (odd ^ LoadWord(units + i + kUnitsPerWord)) * prime;
    }
    h = h * prime + odd;  // not symmetric: swapping the lanes' words changes the hash
  }
  for (; i + kUnitsPerWord <= n; i += kUnitsPerWord) h = (h ^ LoadWord(units + i)) * prime;
  for (; i < n; ++i) h = (h ^ units[i]) * prime;
  h = (h ^ n) * prime;
  return h ^ (h >> (kWide ? 29 : 15));
}

// Whether n code units at a and at b are equal, compared a word at a time.
inline bool SameUnits(const char16_t* a, const char16_t* b, std::size_t n) {
  using namespace text_words;
  std::size_t i = 0;
  for (; i + kUnitsPerWord <= n; i += kUnitsPerWord) {
    if (LoadWord(a + i) != LoadWord(b + i)) return false;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

class TextMap {
 public:
  using Map = std::map<std::u16string, PortSet, std::less<>>;
  using key_type = Map::key_type;
  using mapped_type = Map::mapped_type;
  using value_type = Map::value_type;
  using size_type = Map::size_type;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;

  TextMap() = default;
  TextMap(std::initializer_list<value_type> values);
  TextMap(const TextMap& other);
  TextMap(TextMap&& other) noexcept;
  TextMap& operator=(const TextMap& other);
  TextMap& operator=(TextMap&& other) noexcept;
  ~TextMap() = default;

  iterator begin() noexcept { return map_.begin(); }
  iterator end() noexcept { return map_.end(); }
  const_iterator begin() const noexcept { return map_.begin(); }
  const_iterator end() const noexcept { return map_.end(); }
  const_iterator cbegin() const noexcept { return map_.cbegin(); }
  const_iterator cend() const noexcept { return map_.cend(); }
  size_type size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }

  // Looks the key up without making a string of it.
  iterator find(std::u16string_view key);
  const_iterator find(std::u16string_view key) const;
  // With the key's TextHash, for a caller that looks the key up elsewhere too.
  const_iterator find(std::u16string_view key, std::size_t hash) const;
  size_type count(std::u16string_view key) const { return find(key) == end() ? 0 : 1; }
  // Throws std::out_of_range for a missing key.
  mapped_type& at(std::u16string_view key);
  const mapped_type& at(std::u16string_view key) const;
  mapped_type& operator[](const key_type& key);
  mapped_type& operator[](key_type&& key);

  // Like std::map::emplace: an existing equal key stays and wins.
  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    const auto result = map_.emplace(std::forward<Args>(args)...);
    if (result.second) Index(result.first);
    return result;
  }
  void clear() noexcept;

  // The lengths of the keys, each once, ascending: a caller that can only
  // want keys of certain lengths looks up only those.
  const std::vector<std::size_t>& key_lengths() const noexcept { return lengths_; }

  friend bool operator==(const TextMap& a, const TextMap& b) { return a.map_ == b.map_; }
  friend bool operator!=(const TextMap& a, const TextMap& b) { return a.map_ != b.map_; }

 private:
  // A slot of the open-addressing index, empty while key is null (a default
  // iterator may not be compared with one into the map). The key's text is
  // pointed at from here (it lives in the map's node, which never moves), so
  // that a lookup compares without visiting the node; the slot stays small,
  // since the largest list's index outgrows the first cache.
  struct Slot {
    iterator entry{};
    const char16_t* key = nullptr;
    std::uint32_t hash = 0;  // the low bits of the key's hash
    std::uint32_t size = 0;
  };

  static Slot FilledSlot(iterator entry, std::size_t hash) {
    return Slot{entry, entry->first.data(), static_cast<std::uint32_t>(hash),
                static_cast<std::uint32_t>(entry->first.size())};
  }
  // The slot that holds key, or the empty slot where probing for it stops.
  std::size_t Probe(std::u16string_view key, std::size_t hash) const;
  void Index(iterator entry);
  void Rebuild(std::size_t capacity);
  void NoteLength(std::size_t length);

  Map map_;
  std::vector<std::size_t> lengths_;  // of the keys in map_, each once, ascending
  std::vector<Slot> slots_;  // empty, or a power of two at most three quarters full
};

}  // namespace halden
