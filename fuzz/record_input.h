#pragma once
// The record fuzzers' input and the pieces both of them check with.
//
// The input is read as UTF-16LE units (a trailing odd byte is ignored):
//   unit 0      flags, owned by each fuzzer
//   units 1, 2  the process id, low half first
//   then fields separated by U+FFFF; each field is a control unit followed by
//   the field's text. Missing fields are null buffers.
// Control unit: bit 15 set -> null buffer, length = the low 15 bits. Otherwise
// the text gets its own heap buffer of exactly its units plus a NUL, and bits
// 0-1 choose the length field: 0 -> 2n, 1 -> 2n + 1, 2 -> 2n - 1 (1 for an empty
// text), 3 -> (bits 2-14) mod (2n + 2). Every choice keeps the agent's layout
// (the NUL lies within or right after `length` bytes), so anything that reads
// further is the product's fault and AddressSanitizer reports it. The text
// itself may hold NULs, unpaired surrogates and anything else.
#include <json/reader.h>
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/fixed_clock.h"
#include "common/clock.h"
#include "common/text.h"
#include "records/action_records.h"
#include "records/guid_request.h"
#include "records/record_builders.h"
#include "report/envelope_writer.h"
#include "report/report.h"
#include "seams/record_builders.h"
#include "seams/whitelist_maps.h"
#include "threading/locker_std.h"

namespace halden::fuzz {

// Prints why and aborts, so that libFuzzer keeps the input as a finding.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

inline void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

struct FuzzText {
  std::unique_ptr<char16_t[]> storage;  // units + 1, exactly
  std::size_t units = 0;
  CountedString counted{0, 0, nullptr};

  // What the agent's length says the text is: length / 2 units, from our copy.
  std::u16string CountedUnits() const {
    if (!counted.buffer) return std::u16string();
    return std::u16string(storage.get(), counted.length / 2);
  }
  // The text as far as its first NUL.
  std::u16string UpToNul() const {
    return counted.buffer ? std::u16string(Utf16View(counted.buffer)) : std::u16string();
  }
};

class RecordInput {
 public:
  RecordInput(const std::uint8_t* data, std::size_t size) {
    units_.reserve(size / 2);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
      units_.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    flags_ = units_.size() > 0 ? units_[0] : 0;
    const std::uint32_t low = units_.size() > 1 ? units_[1] : 0;
    const std::uint32_t high = units_.size() > 2 ? units_[2] : 0;
    process_id_ = low | (high << 16);
    pos_ = units_.size() < 3 ? units_.size() : 3;
  }

  std::uint16_t flags() const { return flags_; }
  std::uint32_t process_id() const { return process_id_; }

  // The next field, laid out in its own buffer.
  FuzzText NextText() {
    FuzzText t;
    if (pos_ >= units_.size()) return t;  // a missing field: a null buffer
    std::size_t end = pos_;
    while (end < units_.size() && units_[end] != 0xFFFF) ++end;
    const char16_t control = pos_ < end ? units_[pos_] : 0;
    const std::size_t text_begin = pos_ < end ? pos_ + 1 : pos_;
    pos_ = end + 1;
    if (control & 0x8000) {
      t.counted = CountedString{static_cast<std::uint16_t>(control & 0x7FFF), 0, nullptr};
      return t;
    }
    // Keeps 2n + 1 within the 16-bit length field.
    t.units = std::min<std::size_t>(end - text_begin, 0x7FFF);
    t.storage.reset(new char16_t[t.units + 1]);
    for (std::size_t i = 0; i < t.units; ++i) t.storage[i] = units_[text_begin + i];
    t.storage[t.units] = 0;
    const std::size_t n2 = t.units * 2;
    std::size_t length = 0;
    switch (control & 3) {
      case 0: length = n2; break;
      case 1: length = n2 + 1; break;
      case 2: length = n2 == 0 ? 1 : n2 - 1; break;
      default: length = ((control >> 2) & 0x1FFF) % (n2 + 2); break;
    }
    t.counted = CountedString{static_cast<std::uint16_t>(length),
                              static_cast<std::uint16_t>(n2 + 2), t.storage.get()};
    return t;
  }

 private:
  std::vector<char16_t> units_;
  std::size_t pos_ = 0;
  std::uint16_t flags_ = 0;
  std::uint32_t process_id_ = 0;
};

using testing::FixedClock;

class FuzzGuids final : public IProcessGuidSource {
 public:
  std::u16string QueryProcessGuid(std::u16string_view path, std::uint32_t) override {
    ++calls;
    if (fail) throw std::runtime_error("guid provider gone");
    // Echo the path so that odd texts travel through this field too.
    return u"{" + std::u16string(path.substr(0, 8)) + u"}";
  }
  bool fail = false;
  int calls = 0;
};

// Everything a builder reads besides the record: empty lists, their locks, a
// fixed clock and user, and a GUID source that may be told to fail.
struct BuilderWorld {
  explicit BuilderWorld(bool guids_fail) { guids.fail = guids_fail; }
  BuilderWorld(const BuilderWorld&) = delete;
  BuilderWorld& operator=(const BuilderWorld&) = delete;

  IpMaps ip;
  CachingDomainMaps domains;
  StdLocker ip_lock;
  StdLocker domain_lock;
  std::u16string user = u"fuzz";
  FixedClock clock{{2024, 3, 7, 9, 5, 1, 250}};
  FuzzGuids guids;
  LockedWhitelistMaps whitelist{ip, ip_lock, domains, domain_lock};
  LogBuildContext context = FixedUserContext(whitelist, user, clock, guids);
};

// Every text of the log survived the conversion as well-formed UTF-8.
inline bool IsWellFormedUtf8(const std::string& text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return Utf16ToUtf8(wide) == text;
}

// The record is an object of exactly these members, each a UTF-8 string except
// "business", which is ["edr"].
inline void CheckMembers(const Json::Value& log, const std::set<std::string>& expected) {
  Check(log.isObject(), "log is an object");
  const Json::Value::Members names = log.getMemberNames();
  Check(std::set<std::string>(names.begin(), names.end()) == expected, "log has the expected members");
  for (const std::string& name : names) {
    const Json::Value& v = log[name];
    if (name == "business") {
      Check(v.isArray() && v.size() == 1 && v[0].isString() && v[0].asString() == "edr",
            "business is [\"edr\"]");
      continue;
    }
    Check(v.isString(), "member is a string");
    Check(IsWellFormedUtf8(v.asString()), "member is well-formed UTF-8");
  }
  Check(log["time"].asString() == "2024-03-07 09:05:01", "time from the clock");
}

// The envelope written straight from the builder's flat record (laid out by
// its kind) is byte for byte what the styled writer makes of the same record.
inline void CheckDirectEnvelope(const LogRecord& log, const Json::Value& json, std::int32_t type) {
  Check(log.layout != nullptr, "the builder lays its record out");
  EnvelopeText direct;
  Check(WriteEnvelope(log, ModuleText(type), direct), "direct envelope written");
  std::string styled;
  Check(BuildReportContent(json, type, &styled), "styled envelope built");
  Check(std::string(direct.data(), direct.size()) == styled, "direct envelope equals the styled writer's");
}

// The envelope of the record serialises and parses back to the same values.
inline void CheckEnvelope(const Json::Value& log, std::int32_t type) {
  std::string content;
  Check(BuildReportContent(log, type, &content), "envelope built");
  Check(!content.empty(), "envelope text not empty");
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value back;
  std::string errors;
  Check(reader->parse(content.data(), content.data() + content.size(), &back, &errors),
        "envelope parses back");
  Check(back.isObject() && back.size() == 3, "envelope has three members");
  Check(back["module"] == ModuleText(type), "envelope module");
  Check(back["version"] == "2.0", "envelope version");
  Check(back["logdata"].isArray() && back["logdata"].size() == 1, "envelope logdata");
  Check(back["logdata"][0] == log, "envelope record round trip");
}

}  // namespace halden::fuzz
