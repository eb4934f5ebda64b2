#pragma once
// The writer of one kind of laid-out record, made at compile time from its
// layout: the fixed text between two values (the previous value's closing
// quote, the member's head, this value's opening quote) is one constant
// copy, and only the values are escaped, one after another, after one check
// of room for the whole record. A builder hands it to LogRecord::Begin; a
// record it cannot write this way (a kind other than the layout declares, a
// text too long for one check of room) goes to the general laid-out writer,
// which makes the same bytes.
#include <cstddef>
#include <cstring>
#include <utility>

#include "report/envelope_writer.h"
#include "report/network_record.h"

namespace halden::envelope_detail {

// The largest output of one input unit (\uXXXX), of a surrogate pair
// (two of them), and of one byte of UTF-8.
constexpr std::size_t kMaxPerUnit = 6;
// The longest text (units or bytes) written with one check of room; longer
// ones go through the chunked writers. Below it no sum of room overflows.
constexpr std::size_t kLongestStraight = std::size_t(1) << 20;

// In envelope_writer.cpp: the escaped form of [from, stop) at p, returning
// its end (see there).
char* EscapeUtf8(char* p, const unsigned char*& from, const unsigned char* stop, const unsigned char* e);
char* EscapeUtf16(char* p, const char16_t*& from, const char16_t* stop, const char16_t* e);
// A whole text [s, e), no cursor handed back: a caller of EscapeUtf16 keeps
// its cursor in memory across the call, and that store and reload for each
// value was about 25 ns of a socket record natively.
char* EscapeUtf16Text(char* p, const char16_t* s, const char16_t* e);
// Any laid-out record, member by member. False only when memory ran out.
bool PutLaidOutRecord(EnvelopeText& out, const LogRecord& record);

// Bytes whose count is known only at run time. Short ones a word at a time,
// the last word ending with the run (it may copy some bytes twice): a call of
// the C runtime's memcpy cost more than the copy (about 9 ns each under Wine
// for 20 bytes), and a record makes eight of them.
inline char* PutBytes(char* p, const void* from, std::size_t n) {
  constexpr std::size_t kWord = sizeof(std::size_t);
  const char* s = static_cast<const char*>(from);
  if (n > 64) {
    std::memcpy(p, s, n);
  } else if (n >= kWord) {
    for (std::size_t i = 0; i + kWord < n; i += kWord) std::memcpy(p + i, s + i, kWord);
    std::memcpy(p + n - kWord, s + n - kWord, kWord);
  } else {
    for (std::size_t i = 0; i < n; ++i) p[i] = s[i];
  }
  return p + n;
}

constexpr bool QuotedKind(LogFieldKind kind) {
  return kind == LogFieldKind::kUtf8 || kind == LogFieldKind::kUtf16 || kind == LogFieldKind::kVerbatim;
}

struct FixedText {
  char text[LogLayout::kHeadBytes + 16] = {};
  std::size_t size = 0;
  constexpr void Append(std::string_view s) {
    for (const char c : s) text[size++] = c;
  }
};

// What is written before value i (i == count: after the last value).
constexpr FixedText TextBefore(const LogLayout& layout, std::size_t i) {
  FixedText fixed;
  if (i == 0) {
    fixed.Append("\n      {");
    fixed.Append(std::string_view(layout.heads[0] + 1, layout.head_sizes[0] - 1u));  // no comma
  } else {
    if (QuotedKind(layout.kinds[i - 1])) fixed.Append("\"");
    if (i < layout.count) {
      fixed.Append(std::string_view(layout.heads[i], layout.head_sizes[i]));
    } else {
      fixed.Append("\n      }\n   ]");
    }
  }
  if (i < layout.count && QuotedKind(layout.kinds[i])) fixed.Append("\"");
  return fixed;
}

// Adds member i's units to `units`, ORs its size into `sizes`, and sets
// `general` when the member is not what the layout declares. A text never
// set is empty; an array must be set with its written text.
template <const LogLayout& kLayout, std::size_t kI>
void Survey(const LogRecord& record, std::size_t& units, std::size_t& sizes, bool& general) {
  constexpr LogFieldKind kKind = kLayout.kinds[kI];
  if ((record.set_members >> kI & 1u) == 0) {
    general |= !QuotedKind(kKind);
    return;
  }
  const LaidOutMember& member = record.members[kI];
  general |= member.kind != kKind || (kKind == LogFieldKind::kStringArray && member.size == 0);
  units += member.size;
  sizes |= member.size;
}

template <const LogLayout& kLayout, std::size_t kI>
char* PutMember(char* p, const LogRecord& record) {
  // Constant text of constant size: the compiler stores it as immediates.
  static constexpr FixedText kBefore = TextBefore(kLayout, kI);
  std::memcpy(p, kBefore.text, kBefore.size);
  p += kBefore.size;
  if ((record.set_members >> kI & 1u) == 0) return p;  // an empty text
  const LaidOutMember& member = record.members[kI];
  constexpr LogFieldKind kKind = kLayout.kinds[kI];
  if constexpr (kKind == LogFieldKind::kUtf16) {
    const auto* s = static_cast<const char16_t*>(member.data);
    return EscapeUtf16Text(p, s, s + member.size);
  } else if constexpr (kKind == LogFieldKind::kUtf8) {
    const auto* s = static_cast<const unsigned char*>(member.data);
    return EscapeUtf8(p, s, s + member.size, s + member.size);
  } else {
    // Verbatim text, or an array's text as the builder wrote it.
    return PutBytes(p, member.data, member.size);
  }
}

template <const LogLayout& kLayout, std::size_t... kI>
bool PutDeclaredMembers(EnvelopeText& out, const LogRecord& record, std::index_sequence<kI...>) {
  static_assert(((kLayout.kinds[kI] != LogFieldKind::kNull) && ...), "a declared layout has no null member");
  constexpr std::size_t kFixed = (TextBefore(kLayout, kI).size + ... + TextBefore(kLayout, kLayout.count).size);
  std::size_t units = 0;
  std::size_t sizes = 0;
  bool general = record.layout != &kLayout;
  (Survey<kLayout, kI>(record, units, sizes, general), ...);
  // Every size is under the bound exactly when their bits ORed are.
  if (general || sizes >= kLongestStraight) return PutLaidOutRecord(out, record);
  if (!out.Ensure(kFixed + kMaxPerUnit * units)) return false;
  char* p = out.cursor();
  ((p = PutMember<kLayout, kI>(p, record)), ...);
  static constexpr FixedText kAfter = TextBefore(kLayout, kLayout.count);
  std::memcpy(p, kAfter.text, kAfter.size);
  out.Advance(p + kAfter.size);
  return true;
}

}  // namespace halden::envelope_detail

namespace halden {

// The writer for records of `kLayout` (made with the members' kinds), for
// LogRecord::Begin. Writes exactly what the general laid-out writer does.
template <const LogLayout& kLayout>
bool WriteDeclaredRecord(EnvelopeText& out, const LogRecord& record) {
  static_assert(kLayout.kinds_declared, "the layout must declare its members' kinds");
  return envelope_detail::PutDeclaredMembers<kLayout>(out, record, std::make_index_sequence<kLayout.count>{});
}

}  // namespace halden
