#pragma once
// A flat log record as views: what the builders make and the envelope writer
// serialises, without a Json::Value or a heap block per action. The texts it
// points at (the agent's record, the collector's user name, the scratch of
// the record itself) must outlive every use of it.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include <json/value.h>

namespace halden {

enum class LogFieldKind : std::uint8_t {
  kNull,         // JSON null
  kUtf8,         // a string given as UTF-8 bytes (any bytes: escaped as jsoncpp does)
  kUtf16,        // a string given as UTF-16 (unpaired surrogates become U+FFFD)
  kStringArray,  // an array of UTF-8 strings
  kVerbatim,     // UTF-8 the builder made itself (literals, digits, hex) with nothing to escape
};

// The members of one kind of record in the order they are written, each
// with the text written before its value. Made by MakeLogLayout at compile
// time, which refuses names out of byte order, repeated, too long or in need
// of escaping: the writer of a laid-out record then neither sorts nor scans
// its names per action.
struct LogLayout {
  static constexpr std::size_t kMaxMembers = 24;
  static constexpr std::size_t kHeadBytes = 32;  // a head and slack for one fixed-size copy
  static constexpr std::size_t kMaxName = kHeadBytes - 17;

  std::size_t count = 0;
  std::string_view names[kMaxMembers] = {};
  // ",\n" + the member indent + the quoted name + " : "; written from its
  // second byte for the first member.
  char heads[kMaxMembers][kHeadBytes] = {};
  std::uint8_t head_sizes[kMaxMembers] = {};
  std::size_t all_heads = 0;  // their sizes summed
  // Set when the layout was made with its members' kinds (a builder's own
  // layout): WriteDeclaredRecord then writes it straight.
  bool kinds_declared = false;
  LogFieldKind kinds[kMaxMembers] = {};

  // The member's position; no position (a compile error where the result
  // must be a constant) for a name the layout lacks.
  constexpr std::size_t Index(std::string_view name) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (names[i] == name) return i;
    }
    throw "no such member";
  }
};

namespace layout_detail {
constexpr bool PlainNameByte(char c) {
  return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80 && c != '"' && c != '\\';
}
}  // namespace layout_detail

// A member of a layout with the kind its builder always gives it.
struct LogMemberDecl {
  std::string_view name;
  LogFieldKind kind;
};

// Throws (a compile error in a constant expression) for names that cannot be
// laid out.
constexpr LogLayout MakeLogLayout(const std::string_view* names, std::size_t n) {
  if (n == 0 || n > LogLayout::kMaxMembers) throw "members of a layout";
  LogLayout layout;
  layout.count = n;
  constexpr char kIndent[] = ",\n         \"";  // the member indent of the envelope's record: 9
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view name = names[i];
    if (name.empty() || name.size() > LogLayout::kMaxName) throw "member name length";
    if (i > 0 && !(names[i - 1] < name)) throw "member names must ascend";
    for (const char c : name) {
      if (!layout_detail::PlainNameByte(c)) throw "member name needs escaping";
    }
    layout.names[i] = name;
    std::size_t k = 0;
    for (std::size_t j = 0; j + 1 < sizeof kIndent; ++j) layout.heads[i][k++] = kIndent[j];
    for (const char c : name) layout.heads[i][k++] = c;
    for (const char c : std::string_view("\" : ")) layout.heads[i][k++] = c;
    layout.head_sizes[i] = static_cast<std::uint8_t>(k);
    layout.all_heads += k;
  }
  return layout;
}

template <std::size_t N>
constexpr LogLayout MakeLogLayout(const std::string_view (&names)[N]) {
  static_assert(N > 0 && N <= LogLayout::kMaxMembers, "members of a layout");
  return MakeLogLayout(names, N);
}

template <std::size_t N>
constexpr LogLayout MakeLogLayout(const LogMemberDecl (&members)[N]) {
  static_assert(N > 0 && N <= LogLayout::kMaxMembers, "members of a layout");
  std::string_view names[N] = {};
  for (std::size_t i = 0; i < N; ++i) names[i] = members[i].name;
  LogLayout layout = MakeLogLayout(names, N);
  for (std::size_t i = 0; i < N; ++i) layout.kinds[i] = members[i].kind;
  layout.kinds_declared = true;
  return layout;
}

class EnvelopeText;

// Left uninitialised until added: a record is made for every action that
// gets past the switch, and most of its slots are never read.
struct LogField {
  std::string_view name;
  LogFieldKind kind;
  std::string_view utf8;
  std::u16string_view utf16;
  const std::string_view* items;  // weak; kStringArray
  std::size_t item_count;
};

// A member of a laid-out record. Trivial, so that setting one stores only
// what it holds (a socket record sets 18 of them per action).
struct LaidOutMember {
  const void* data;  // the text's bytes or units; an array's written text
  std::size_t size;  // bytes (UTF-8, verbatim, an array's text) or units (UTF-16)
  LogFieldKind kind;
  const std::string_view* items;  // weak; kStringArray
  std::size_t item_count;
};

struct LogRecord {
  static constexpr std::size_t kMaxFields = LogLayout::kMaxMembers;

  // A null record is written as JSON null; otherwise as an object (empty when
  // there are no fields). Names must be unique.
  bool is_null = false;
  // Set by Begin: the fields are the layout's members, in its order. weak
  const LogLayout* layout = nullptr;
  // Set by Begin: the layout's own writer (WriteDeclaredRecord), if any.
  // Read only with a layout, so left unset until then (a dropped action
  // stores nothing it never reads).
  using Writer = bool (*)(EnvelopeText& out, const LogRecord& record);
  Writer writer;
  // In a union, so that a record on the stack constructs no slot: a field's
  // views have constructors, and zeroing all of them cost a dropped action
  // more than its whitelist test. A slot is constructed when it is added.
  // A laid-out record uses members, any other fields.
  union {
    LogField fields[kMaxFields];
    LaidOutMember members[kMaxFields];
  };
  std::size_t count = 0;
  // Laid out: bit i set when member i was set.
  std::uint32_t set_members = 0;
  static_assert(kMaxFields <= 32, "one bit per member");

  // Scratch the builders fill and point fields at; never read unfilled.
  char time_text[20];
  char pid_text[12];
  char host_md5[33];
  char16_t guid[128];

  void Clear() {
    is_null = false;
    layout = nullptr;
    count = 0;
  }
  // Makes the record hold every member of the layout, each an empty text
  // until set; replaces what it held. Names come from the layout, not the
  // slots, and only the members set are constructed.
  void Begin(const LogLayout& members, Writer members_writer = nullptr) {
    is_null = false;
    layout = &members;
    writer = members_writer;
    count = members.count;
    set_members = 0;
  }
  // The member at a layout position (LogLayout::Index, taken as a constant).
  void SetUtf8(std::size_t member, std::string_view value) {
    Set(member, LogFieldKind::kUtf8, value.data(), value.size());
  }
  // A text that needs no escaping (every byte printable ASCII other than '"'
  // and '\\'): copied as it stands by the laid-out writer.
  void SetVerbatim(std::size_t member, std::string_view value) {
    Set(member, LogFieldKind::kVerbatim, value.data(), value.size());
  }
  void SetUtf16(std::size_t member, std::u16string_view value) {
    Set(member, LogFieldKind::kUtf16, value.data(), value.size());
  }
  void SetNull(std::size_t member) { Set(member, LogFieldKind::kNull, nullptr, 0); }
  // `written`, when given, is the array exactly as the styled writer writes
  // it at the member indent, copied as it stands by the laid-out writer.
  void SetStringArray(std::size_t member, const std::string_view* items, std::size_t item_count,
                      std::string_view written = {}) {
    Set(member, LogFieldKind::kStringArray, written.data(), written.size());
    members[member].items = items;
    members[member].item_count = item_count;
  }
  // The member's name: the layout's, or the slot's.
  std::string_view Name(std::size_t i) const { return layout ? layout->names[i] : fields[i].name; }
  // False for a member of a laid-out record that was never set (an empty text).
  bool Given(std::size_t i) const { return !layout || (set_members >> i & 1u) != 0; }
  // Field or member i as a field (a laid-out array's written text as utf8).
  LogField Field(std::size_t i) const;

  // Each returns false when the record is full, or laid out (Begin); the
  // field is then not added.
  bool AddUtf8(std::string_view name, std::string_view value);
  bool AddUtf16(std::string_view name, std::u16string_view value);
  bool AddNull(std::string_view name);
  bool AddStringArray(std::string_view name, const std::string_view* items, std::size_t count);

  LogRecord() {}  // not "= default": that would zero the scratch

 private:
  // Assigning a member of the trivial LaidOutMember begins the life of the
  // union's members array; nothing else of the slot is written.
  void Set(std::size_t member, LogFieldKind kind, const void* data, std::size_t size) {
    members[member].data = data;
    members[member].size = size;
    members[member].kind = kind;
    set_members |= 1u << member;
  }

 public:
  // Fields may point into the scratch, so a copy would point into the source.
  LogRecord(const LogRecord&) = delete;
  LogRecord& operator=(const LogRecord&) = delete;
};

// The same record as a Json::Value, the way the builders made it before they
// wrote envelopes directly. May throw (allocation).
Json::Value LogRecordToJson(const LogRecord& record);

}  // namespace halden
