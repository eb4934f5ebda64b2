#pragma once
// The map of one whitelist's key texts to their ports. It is an ordered map
// (iteration, insertion, the first of two equal keys winning, comparison)
// with a hash index beside it, so that finding a key costs the same however
// many keys there are. Keys are compared by their UTF-16 code units.
#include <cstddef>
#include <cstdint>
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

// The hash of a key text, as the map's index takes it: FNV-1a over machine
// words of code units, folded so that the low bits depend on every bit.
std::size_t TextHash(std::u16string_view key);
// Whether n code units at a and at b are equal, compared a word at a time.
bool SameUnits(const char16_t* a, const char16_t* b, std::size_t n);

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
