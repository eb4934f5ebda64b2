#pragma once
// A flat log record as views: what the builders make and the envelope writer
// serialises, without a Json::Value or a heap block per action. The texts it
// points at (the agent's record, the collector's user name, the scratch of
// the record itself) must outlive every use of it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <json/value.h>

namespace halden {

enum class LogFieldKind : std::uint8_t {
  kNull,         // JSON null
  kUtf8,         // a string given as UTF-8 bytes (any bytes: escaped as jsoncpp does)
  kUtf16,        // a string given as UTF-16 (unpaired surrogates become U+FFFD)
  kStringArray,  // an array of UTF-8 strings
};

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

struct LogRecord {
  static constexpr std::size_t kMaxFields = 24;

  // A null record is written as JSON null; otherwise as an object (empty when
  // there are no fields). Names must be unique.
  bool is_null = false;
  // In a union, so that a record on the stack constructs no slot: a field's
  // views have constructors, and zeroing all of them cost a dropped action
  // more than its whitelist test. A slot is constructed when it is added.
  union {
    LogField fields[kMaxFields];
  };
  std::size_t count = 0;

  // Scratch the builders fill and point fields at; never read unfilled.
  char time_text[20];
  char pid_text[12];
  char host_md5[33];
  char16_t guid[128];

  void Clear() {
    is_null = false;
    count = 0;
  }
  // Each returns false when the record is full; the field is then not added.
  bool AddUtf8(std::string_view name, std::string_view value);
  bool AddUtf16(std::string_view name, std::u16string_view value);
  bool AddNull(std::string_view name);
  bool AddStringArray(std::string_view name, const std::string_view* items, std::size_t count);

  LogRecord() {}  // not "= default": that would zero the scratch
  // Fields may point into the scratch, so a copy would point into the source.
  LogRecord(const LogRecord&) = delete;
  LogRecord& operator=(const LogRecord&) = delete;
};

// The same record as a Json::Value, the way the builders made it before they
// wrote envelopes directly. May throw (allocation).
Json::Value LogRecordToJson(const LogRecord& record);

}  // namespace halden
