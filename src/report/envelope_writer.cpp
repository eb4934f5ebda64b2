#include "report/envelope_writer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/process_wide.h"
#include "report/laid_out_writer.h"
#include "report/link_seams.h"

namespace halden {

std::atomic<link_seams::EnvelopeRealloc> link_seams::envelope_realloc{nullptr};

namespace {

// ---- buffers ---------------------------------------------------------------

// A few blocks shared by all threads for texts that outgrow the stack. Taken
// with an atomic flag, never owned by a thread, so no thread exit leaks one;
// they are freed with the module's other process-wide objects.
struct alignas(64) PoolSlot {
  std::atomic<bool> busy{false};
  char* block = nullptr;
  std::size_t capacity = 0;
};

constexpr int kPoolSlots = 8;
// A block that grew past this is freed after use instead of kept.
constexpr std::size_t kMaxKeptBytes = std::size_t(1) << 20;
constexpr std::size_t kFirstSpillBytes = std::size_t(64) << 10;

struct Pool {
  PoolSlot slots[kPoolSlots];
  ~Pool() {
    for (PoolSlot& slot : slots) {
      std::free(slot.block);
      slot.block = nullptr;
      slot.capacity = 0;
    }
  }
};
ProcessWide<Pool> g_pool{UnloadOrder::kEnvelopeBlocks};

Pool& Blocks() {
  static Pool& pool = g_pool.Emplace();
  return pool;
}

void* Reallocate(void* block, std::size_t bytes) {
  const link_seams::EnvelopeRealloc fn = link_seams::envelope_realloc.load(std::memory_order_relaxed);
  return fn ? fn(block, bytes) : std::realloc(block, bytes);
}

int TakeSlot() {
  for (int i = 0; i < kPoolSlots; ++i) {
    PoolSlot& slot = Blocks().slots[i];
    if (!slot.busy.load(std::memory_order_relaxed) &&
        !slot.busy.exchange(true, std::memory_order_acquire)) {
      return i;
    }
  }
  return -1;
}

}  // namespace

EnvelopeText::~EnvelopeText() { Release(); }

void EnvelopeText::Release() {
  if (pool_slot_ >= 0) {
    PoolSlot& slot = Blocks().slots[pool_slot_];
    if (slot.capacity > kMaxKeptBytes) {
      std::free(slot.block);
      slot.block = nullptr;
      slot.capacity = 0;
    }
    slot.busy.store(false, std::memory_order_release);
    pool_slot_ = -1;
  } else if (private_) {
    std::free(begin_);
    private_ = false;
  }
  begin_ = cursor_ = inline_;
  limit_ = inline_ + kInlineBytes;
}

bool EnvelopeText::Grow(std::size_t bytes) {
  if (failed_) return false;
  const std::size_t used = size();
  const std::size_t capacity = static_cast<std::size_t>(limit_ - begin_);
  if (bytes > (std::size_t(-1) >> 2) - used) {
    failed_ = true;
    return false;
  }
  const std::size_t wanted = std::max({used + bytes, capacity * 2, kFirstSpillBytes});

  if (begin_ == inline_) {
    // Leaving the stack: a pooled block when one is free, else our own.
    char* block = nullptr;
    std::size_t block_capacity = 0;
    const int slot_index = TakeSlot();
    if (slot_index >= 0) {
      PoolSlot& slot = Blocks().slots[slot_index];
      if (slot.capacity < wanted) {
        void* grown = Reallocate(slot.block, wanted);
        if (grown) {
          slot.block = static_cast<char*>(grown);
          slot.capacity = wanted;
        }
      }
      if (slot.capacity >= used + bytes) {
        block = slot.block;
        block_capacity = slot.capacity;
        pool_slot_ = slot_index;
      } else {
        slot.busy.store(false, std::memory_order_release);
      }
    }
    if (!block) {
      block = static_cast<char*>(Reallocate(nullptr, wanted));
      if (!block) {
        failed_ = true;
        return false;
      }
      block_capacity = wanted;
      private_ = true;
    }
    std::memcpy(block, inline_, used);
    begin_ = block;
    cursor_ = block + used;
    limit_ = block + block_capacity;
    return true;
  }

  void* grown = Reallocate(begin_, wanted);
  if (!grown) {
    failed_ = true;
    return false;
  }
  begin_ = static_cast<char*>(grown);
  cursor_ = begin_ + used;
  limit_ = begin_ + wanted;
  if (pool_slot_ >= 0) {
    Blocks().slots[pool_slot_].block = begin_;
    Blocks().slots[pool_slot_].capacity = wanted;
  }
  return true;
}

namespace {

// ---- the styled writer's rules ---------------------------------------------

constexpr unsigned kRightMargin = 74;  // Json::StyledWriter's
constexpr char kHex[] = "0123456789abcdef";

// For each ASCII unit: 0 copied as it is, 'u' written as \u00XX, otherwise
// the letter of its short escape.
struct AsciiClasses {
  char cls[128];
  constexpr AsciiClasses() : cls() {
    for (int c = 0; c < 0x20; ++c) cls[c] = 'u';
    cls[static_cast<unsigned char>('"')] = '"';
    cls[static_cast<unsigned char>('\\')] = '\\';
    cls[static_cast<unsigned char>('\b')] = 'b';
    cls[static_cast<unsigned char>('\f')] = 'f';
    cls[static_cast<unsigned char>('\n')] = 'n';
    cls[static_cast<unsigned char>('\r')] = 'r';
    cls[static_cast<unsigned char>('\t')] = 't';
  }
};
constexpr AsciiClasses kAscii;

// Most text is plain ASCII that the writer copies as it stands: such runs
// are tested and copied a machine word at a time (on a 32-bit build a
// 64-bit word would take twice the instructions for nothing). A word holds
// bytes of UTF-8 or units of UTF-16, lowest address in its low bits.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word tests assume little-endian loads");
using Word = std::size_t;
constexpr std::size_t kBytesPerWord = sizeof(Word);
constexpr std::size_t kUnitsPerWord = sizeof(Word) / sizeof(char16_t);

template <class Unit>
Word LoadWord(const Unit* at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// True when every lane of the word (bytes, or units of 16 bits) is written
// as itself: below 0x80, at least 0x20, and neither '"' nor '\\'. Once every
// lane is below 0x80 no lane carries into the next: adding 0x60 sets bit 7
// of exactly the lanes of at least 0x20, and a lane that is zero after an
// exclusive or with '"' or '\\' sets bit 7 when 1 is taken from it.
template <unsigned kLaneBits>
bool PlainLanes(Word word) {
  constexpr Word kOnes = kLaneBits == 8 ? ~Word(0) / 0xFF : ~Word(0) / 0xFFFF;
  constexpr Word kNotAscii = kOnes * (kLaneBits == 8 ? 0x80 : 0xFF80);
  constexpr Word kBit7 = kOnes * 0x80;
  if (word & kNotAscii) return false;
  const Word quote = word ^ (kOnes * '"');
  const Word backslash = word ^ (kOnes * '\\');
  const Word zero_lanes = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash);
  return ((word + kOnes * 0x60) & ~zero_lanes & kBit7) == kBit7;
}

// Four UTF-16 units at a time, whatever the word: on a 32-bit build as two
// words (one word of two units measured slower than a unit at a time). True
// and the four ASCII bytes at p when every unit is written as itself.
bool PutFourPlainUnits(char* p, const char16_t* s) {
  if constexpr (kUnitsPerWord == 4) {
    const Word word = LoadWord(s);
    if (!PlainLanes<16>(word)) return false;
    const Word pairs = word | (word >> 8);  // bytes: u0 u1 . . u2 u3 . . (from the low end)
    const std::uint32_t bytes = static_cast<std::uint32_t>((pairs & 0xFFFF) | ((pairs >> 16) & 0xFFFF0000));
    std::memcpy(p, &bytes, sizeof bytes);
    return true;
  } else {
    const Word low = LoadWord(s);
    const Word high = LoadWord(s + 2);
    if (!PlainLanes<16>(low) || !PlainLanes<16>(high)) return false;
    const std::uint32_t bytes = static_cast<std::uint32_t>(((low | (low >> 8)) & 0xFFFF) |
                                                           (((high | (high >> 8)) & 0xFFFF) << 16));
    std::memcpy(p, &bytes, sizeof bytes);
    return true;
  }
}

// True when the name is written as it stands: no byte to escape, no NUL.
bool PlainName(std::string_view name) {
  const char* s = name.data();
  std::size_t n = name.size();
  for (; n >= kBytesPerWord; s += kBytesPerWord, n -= kBytesPerWord) {
    if (!PlainLanes<8>(LoadWord(s))) return false;
  }
  for (; n > 0; ++s, --n) {
    const auto b = static_cast<unsigned char>(*s);
    if (b >= 0x80 || kAscii.cls[b] != 0) return false;
  }
  return true;
}

using envelope_detail::kMaxPerUnit;
constexpr std::size_t kChunkUnits = 1024;

inline char* PutHex16(char* p, unsigned x) {
  *p++ = '\\';
  *p++ = 'u';
  *p++ = kHex[(x >> 12) & 0xF];
  *p++ = kHex[(x >> 8) & 0xF];
  *p++ = kHex[(x >> 4) & 0xF];
  *p++ = kHex[x & 0xF];
  return p;
}

inline char* PutAscii(char* p, unsigned c) {
  const char cls = kAscii.cls[c];
  if (cls == 0) {
    *p++ = static_cast<char>(c);
  } else if (cls == 'u') {
    p = PutHex16(p, c);
  } else {
    *p++ = '\\';
    *p++ = cls;
  }
  return p;
}

// jsoncpp's decoding of one code point from UTF-8 bytes, invalid input
// included: it consumes what it consumes and yields U+FFFD where it does.
unsigned DecodeUtf8(const unsigned char*& s, const unsigned char* e) {
  constexpr unsigned kReplacement = 0xFFFD;
  const unsigned first = *s;
  if (first < 0x80) return first;
  if (first < 0xE0) {
    if (e - s < 2) return kReplacement;
    const unsigned cp = ((first & 0x1F) << 6) | (s[1] & 0x3Fu);
    s += 1;
    return cp < 0x80 ? kReplacement : cp;
  }
  if (first < 0xF0) {
    if (e - s < 3) return kReplacement;
    const unsigned cp = ((first & 0x0F) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
    s += 2;
    if (cp >= 0xD800 && cp <= 0xDFFF) return kReplacement;
    return cp < 0x800 ? kReplacement : cp;
  }
  if (first < 0xF8) {
    if (e - s < 4) return kReplacement;
    const unsigned cp = ((first & 0x07) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) |
                        (s[3] & 0x3Fu);
    s += 3;
    return cp < 0x10000 ? kReplacement : cp;
  }
  return kReplacement;
}

inline char* PutCodePoint(char* p, unsigned cp) {
  if (cp < 0x80) return PutAscii(p, cp);
  if (cp < 0x10000) return PutHex16(p, cp);
  // Past U+10FFFF (only from invalid bytes) jsoncpp keeps ten bits of the
  // high half, as measured against the library.
  cp -= 0x10000;
  p = PutHex16(p, ((cp >> 10) & 0x3FF) + 0xD800);
  return PutHex16(p, (cp & 0x3FF) + 0xDC00);
}

// One unit, or a surrogate pair, escaped; the pair's second unit may lie up
// to e.
inline char* PutUnit(char* p, const char16_t*& s, const char16_t* e) {
  const unsigned c = *s++;
  if (c < 0x80) {
    if (kAscii.cls[c] == 0) {
      *p++ = static_cast<char>(c);
      return p;
    }
    return PutAscii(p, c);
  }
  if (c < 0xD800 || c > 0xDFFF) return PutHex16(p, c);
  if (c <= 0xDBFF && s != e && *s >= 0xDC00 && *s <= 0xDFFF) {
    // A pair: its code point's escapes are the two units themselves.
    p = PutHex16(p, c);
    return PutHex16(p, *s++);
  }
  return PutHex16(p, 0xFFFD);
}

}  // namespace

namespace envelope_detail {

// The escaped form of UTF-8 bytes [s, stop) at p, returning its end: at most
// kMaxPerUnit bytes per input byte, and a code point begun before stop may
// read up to e and write two escapes more.
char* EscapeUtf8(char* p, const unsigned char*& from, const unsigned char* stop, const unsigned char* e) {
  const unsigned char* s = from;  // local, as in EscapeUtf16
  while (s < stop) {
    if (static_cast<std::size_t>(stop - s) >= kBytesPerWord) {
      const Word word = LoadWord(s);
      if (PlainLanes<8>(word)) {
        std::memcpy(p, &word, sizeof word);
        p += kBytesPerWord;
        s += kBytesPerWord;
        continue;
      }
    }
    if (*s < 0x80) {
      if (kAscii.cls[*s] == 0) {
        *p++ = static_cast<char>(*s);
      } else {
        p = PutAscii(p, *s);
      }
    } else {
      p = PutCodePoint(p, DecodeUtf8(s, e));
    }
    ++s;
  }
  from = s;
  return p;
}

namespace {

// The escape of UTF-16 units, for the two entries below: [s, stop) at p,
// every non-ASCII code point as \u escapes, so no UTF-8 is ever made. At most
// kMaxPerUnit bytes per unit; a pair begun before stop may take the unit
// after it (up to e). s is left after the last unit taken.
[[gnu::always_inline]] inline char* EscapeUnits(char* p, const char16_t*& s, const char16_t* stop,
                                                const char16_t* e) {
  // Words while four units remain, then the tail: each turn of the word loop
  // tests one bound (88 instructions fewer per socket record than one loop).
  while (stop - s >= 4) {
    if (PutFourPlainUnits(p, s)) {
      p += 4;
      s += 4;
    } else {
      p = PutUnit(p, s, e);
    }
  }
  while (s < stop) p = PutUnit(p, s, e);
  return p;
}

}  // namespace

char* EscapeUtf16(char* p, const char16_t*& from, const char16_t* stop, const char16_t* e) {
  // A local cursor: the bytes written through p may alias any object, the
  // caller's pointer included, so it would be stored and loaded per unit.
  const char16_t* s = from;
  p = EscapeUnits(p, s, stop, e);
  from = s;
  return p;
}

char* EscapeUtf16Text(char* p, const char16_t* s, const char16_t* e) { return EscapeUnits(p, s, e, e); }

}  // namespace envelope_detail

namespace {

using envelope_detail::EscapeUtf16;
using envelope_detail::EscapeUtf8;
using envelope_detail::PutBytes;

bool PutRaw(EnvelopeText& out, const char* text, std::size_t n) {
  if (!out.Ensure(n)) return false;
  char* p = out.cursor();
  std::memcpy(p, text, n);
  out.Advance(p + n);
  return true;
}

template <std::size_t N>
bool PutRaw(EnvelopeText& out, const char (&text)[N]) {
  return PutRaw(out, text, N - 1);
}

bool PutIndent(EnvelopeText& out, unsigned spaces) {
  if (!out.Ensure(1 + spaces)) return false;
  char* p = out.cursor();
  *p++ = '\n';
  std::memset(p, ' ', spaces);
  out.Advance(p + spaces);
  return true;
}

// The escaped bytes without quotes, a chunk at a time.
bool PutQuotedUtf8Content(EnvelopeText& out, std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const e = s + text.size();
  while (s != e) {
    const std::size_t chunk = std::min<std::size_t>(static_cast<std::size_t>(e - s), kChunkUnits);
    if (!out.Ensure(chunk * kMaxPerUnit + 2 * kMaxPerUnit)) return false;
    out.Advance(EscapeUtf8(out.cursor(), s, s + chunk, e));
  }
  return true;
}

bool PutQuotedUtf8(EnvelopeText& out, std::string_view text) {
  if (!out.Ensure(1)) return false;
  *out.cursor() = '"';
  out.Advance(out.cursor() + 1);
  if (!PutQuotedUtf8Content(out, text) || !out.Ensure(1)) return false;
  *out.cursor() = '"';
  out.Advance(out.cursor() + 1);
  return true;
}

bool PutQuotedUtf16(EnvelopeText& out, std::u16string_view text) {
  const char16_t* s = text.data();
  const char16_t* const e = s + text.size();
  if (!out.Ensure(1)) return false;
  *out.cursor() = '"';
  out.Advance(out.cursor() + 1);
  while (s != e) {
    const std::size_t chunk = std::min<std::size_t>(static_cast<std::size_t>(e - s), kChunkUnits);
    if (!out.Ensure(chunk * kMaxPerUnit + 2 * kMaxPerUnit)) return false;
    out.Advance(EscapeUtf16(out.cursor(), s, s + chunk, e));
  }
  if (!out.Ensure(1)) return false;
  *out.cursor() = '"';
  out.Advance(out.cursor() + 1);
  return true;
}

// Length of PutQuotedUtf8's output, for the one-line array rule.
std::size_t QuotedLengthUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const e = s + text.size();
  std::size_t n = 2;
  for (; s != e; ++s) {
    if (*s < 0x80) {
      const char cls = kAscii.cls[*s];
      n += cls == 0 ? 1 : cls == 'u' ? 6 : 2;
    } else {
      const unsigned cp = DecodeUtf8(s, e);
      n += cp < 0x10000 ? 6 : 12;
    }
  }
  return n;
}

// A member name is written up to its first NUL, as the styled writer does.
std::string_view WrittenName(std::string_view name) {
  const std::size_t nul = name.find('\0');
  return nul == std::string_view::npos ? name : name.substr(0, nul);
}

bool PutStringArray(EnvelopeText& out, const LogField& field, unsigned indent) {
  if (field.item_count == 0) return PutRaw(out, "[]");
  bool multi_line = field.item_count * 3 >= kRightMargin;
  if (!multi_line) {
    std::size_t line = 4 + (field.item_count - 1) * 2;
    for (std::size_t i = 0; i < field.item_count; ++i) line += QuotedLengthUtf8(field.items[i]);
    multi_line = line >= kRightMargin;
  }
  if (!multi_line) {
    if (!PutRaw(out, "[ ")) return false;
    for (std::size_t i = 0; i < field.item_count; ++i) {
      if (i > 0 && !PutRaw(out, ", ")) return false;
      if (!PutQuotedUtf8(out, field.items[i])) return false;
    }
    return PutRaw(out, " ]");
  }
  if (!PutRaw(out, "[")) return false;
  for (std::size_t i = 0; i < field.item_count; ++i) {
    if (i > 0 && !PutRaw(out, ",")) return false;
    if (!PutIndent(out, indent + 3) || !PutQuotedUtf8(out, field.items[i])) return false;
  }
  return PutIndent(out, indent) && PutRaw(out, "]");
}

bool PutValue(EnvelopeText& out, const LogField& field, unsigned indent) {
  switch (field.kind) {
    case LogFieldKind::kNull:
      return PutRaw(out, "null");
    case LogFieldKind::kUtf8:
    case LogFieldKind::kVerbatim:
      return PutQuotedUtf8(out, field.utf8);
    case LogFieldKind::kUtf16:
      return PutQuotedUtf16(out, field.utf16);
    case LogFieldKind::kStringArray:
      return PutStringArray(out, field, indent);
  }
  return PutRaw(out, "null");
}

// The members in ascending byte order of their names, as jsoncpp's map keeps
// them. The builders add them in that order already; anything else is sorted
// here.
std::size_t OrderFields(const LogRecord& record, const LogField** order) {
  const std::size_t n = std::min(record.count, LogRecord::kMaxFields);
  bool sorted = true;
  for (std::size_t i = 0; i < n; ++i) {
    order[i] = &record.fields[i];
    if (i > 0 && !(record.fields[i - 1].name < record.fields[i].name)) sorted = false;
  }
  if (!sorted) {
    std::sort(order, order + n, [](const LogField* a, const LogField* b) { return a->name < b->name; });
  }
  return n;
}

constexpr unsigned kRecordIndent = 6;
constexpr unsigned kMemberIndent = 9;

}  // namespace

// A laid-out record: each member's head copied at a fixed size and its value
// written straight, with one check of room per member and no name compared
// or scanned. Texts too long to bound that way go through the chunked
// writers. False only when memory ran out.
bool envelope_detail::PutLaidOutRecord(EnvelopeText& out, const LogRecord& record) {
  constexpr std::size_t kSlack = LogLayout::kHeadBytes + 2 + 2 * kMaxPerUnit;
  const LogLayout& layout = *record.layout;
  const std::uint32_t given = record.set_members;
  const std::size_t count = layout.count;
  if (!out.Ensure(8 + kSlack)) return false;
  char* p = out.cursor();
  const char* end = out.end();
  std::memcpy(p, "\n      {", 8);
  p += 8;
  for (std::size_t i = 0; i < count; ++i) {
    const LaidOutMember& member = record.members[i];
    const bool set = (given >> i & 1u) != 0;
    const LogFieldKind kind = set ? member.kind : LogFieldKind::kVerbatim;
    const std::size_t length = set ? member.size : 0;
    if (length > kLongestStraight || (kind == LogFieldKind::kStringArray && length == 0)) {
      // The rare member: written by the general writers, which check as they go.
      out.Advance(p);
      if (!PutRaw(out, layout.heads[i] + (i == 0), layout.head_sizes[i] - (i == 0)) ||
          !PutValue(out, record.Field(i), kMemberIndent) || !out.Ensure(kSlack)) {
        return false;
      }
      p = out.cursor();
      end = out.end();
      continue;
    }
    const std::size_t room = kSlack + kMaxPerUnit * length;
    if (static_cast<std::size_t>(end - p) < room) {
      out.Advance(p);
      if (!out.Ensure(room)) return false;
      p = out.cursor();
      end = out.end();
    }
    if (i == 0) {
      p = PutBytes(p, layout.heads[0] + 1, layout.head_sizes[0] - 1u);
    } else {
      // A copy of fixed size (the room allows it) and the head's own length.
      std::memcpy(p, layout.heads[i], LogLayout::kHeadBytes);
      p += layout.head_sizes[i];
    }
    switch (kind) {
      case LogFieldKind::kNull:
        std::memcpy(p, "null", 4);
        p += 4;
        break;
      case LogFieldKind::kUtf8: {
        const auto* s = static_cast<const unsigned char*>(member.data);
        const unsigned char* const e = s + length;
        *p++ = '"';
        p = EscapeUtf8(p, s, e, e);
        *p++ = '"';
        break;
      }
      case LogFieldKind::kVerbatim:
        // Also a member never set: an empty text.
        *p++ = '"';
        p = PutBytes(p, member.data, length);
        *p++ = '"';
        break;
      case LogFieldKind::kStringArray:
        // The builder's own text of the array.
        p = PutBytes(p, member.data, length);
        break;
      case LogFieldKind::kUtf16: {
        const auto* s = static_cast<const char16_t*>(member.data);
        *p++ = '"';
        p = envelope_detail::EscapeUtf16Text(p, s, s + length);
        *p++ = '"';
        break;
      }
    }
  }
  std::memcpy(p, "\n      }\n   ]", 13);
  out.Advance(p + 13);
  return true;
}

namespace {

bool PutRecord(EnvelopeText& out, const LogRecord& record) {
  if (record.is_null) return PutRaw(out, " null ]");
  if (record.layout) {
    return record.writer ? record.writer(out, record) : envelope_detail::PutLaidOutRecord(out, record);
  }
  const LogField* order[LogRecord::kMaxFields];
  const std::size_t n = OrderFields(record, order);
  if (n == 0) return PutRaw(out, " {} ]");
  if (!PutIndent(out, kRecordIndent) || !PutRaw(out, "{")) return false;
  // ",\n" and the member's indent, the opening quote of its name.
  static constexpr char kHead[] = ",\n         \"";
  static_assert(sizeof kHead - 1 == 3 + kMemberIndent, "member indent");
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view name = order[i]->name;
    const bool plain = PlainName(name);
    if (!plain) name = WrittenName(name);
    if (!out.Ensure(sizeof kHead + 4 + name.size() * kMaxPerUnit)) return false;
    char* p = out.cursor();
    const char* head = i > 0 ? kHead : kHead + 1;
    const std::size_t head_size = i > 0 ? sizeof kHead - 1 : sizeof kHead - 2;
    std::memcpy(p, head, head_size);
    p += head_size;
    if (plain) {
      std::memcpy(p, name.data(), name.size());
      p += name.size();
    } else {
      // A name that needs escaping: rare, and written the slow way.
      out.Advance(p);
      if (!PutQuotedUtf8Content(out, name)) return false;
      p = out.cursor();
    }
    if (!out.Ensure(4)) return false;
    std::memcpy(p, "\" : ", 4);
    out.Advance(p + 4);
    if (!PutValue(out, *order[i], kMemberIndent)) return false;
  }
  return PutIndent(out, kRecordIndent) && PutRaw(out, "}") && PutIndent(out, 3) && PutRaw(out, "]");
}

}  // namespace

bool WriteEnvelope(const LogRecord& record, std::string_view module, EnvelopeText& out, bool module_verbatim) {
  out.Clear();
  if (!PutRaw(out, "{\n   \"logdata\" : [") || !PutRecord(out, record)) return false;
  static constexpr char kModule[] = ",\n   \"module\" : \"";
  static constexpr char kVersion[] = "\",\n   \"version\" : \"2.0\"\n}\n";
  // The module's text is short; longer ones take the chunked writer.
  if (module.size() > 256) {
    if (!PutRaw(out, ",\n   \"module\" : ") || !PutQuotedUtf8(out, module) ||
        !PutRaw(out, kVersion + 1, sizeof kVersion - 2) || !out.Ensure(1)) {
      return false;
    }
    *out.cursor() = '\0';
    return true;
  }
  if (!out.Ensure(sizeof kModule + sizeof kVersion + kMaxPerUnit * module.size() + 2 * kMaxPerUnit)) return false;
  char* p = out.cursor();
  std::memcpy(p, kModule, sizeof kModule - 1);
  p += sizeof kModule - 1;
  if (module_verbatim) {
    p = PutBytes(p, module.data(), module.size());
  } else {
    const auto* s = reinterpret_cast<const unsigned char*>(module.data());
    const unsigned char* const e = s + module.size();
    p = EscapeUtf8(p, s, e, e);
  }
  std::memcpy(p, kVersion, sizeof kVersion);  // with its terminating zero
  out.Advance(p + sizeof kVersion - 1);
  return true;
}

}  // namespace halden
