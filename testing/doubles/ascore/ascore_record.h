#pragma once
// What the ASCore.dll double shares with its readers (tests, the agent
// simulator): the environment that steers it and a reader for what it records.
//
// The recording is one JSON object per line, appended in call order:
//   {"event":"init","first_argument_null":true,"out_null":false}
//   {"event":"create","item":3}                      ("item":null when none was made)
//   {"event":"submit","item":3,"attributes":[
//       {"name":"...","kind":"string","value":"..."},
//       {"name":"...","kind":"int","value":1},
//       {"name":"...","kind":"data","value":"<count bytes, escaped>","count":1234}]}
//                                                    (and "refused":true when it failed the call)
//   {"event":"release","item":3,"references":0}      (references left after it)
//   {"event":"unexpected","table":"framework","slot":7}
// Strings escape '"', '\\' and bytes below 0x20 (a zero byte is \u0000); other
// bytes are written as given, so UTF-8 stays UTF-8.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#define HALDEN_ASCORE_RECORD_VARIABLE "HALDEN_ASCORE_DOUBLE_RECORD"
#define HALDEN_ASCORE_MODE_VARIABLE "HALDEN_ASCORE_DOUBLE_MODE"

namespace halden::doubles {

// File the double appends its recording to; nothing is recorded without it.
// The double keeps the file open between records (sharing reads, writes and
// deletion) and lets it go at the first record after the variable names
// another file or none, and when it is unloaded. A file deleted meanwhile is
// begun anew at the next record where the holder can see the deletion: on
// Windows, and under Wine for a file unlinked from outside Wine. Wine keeps a
// file that DeleteFileW deletes until its last handle closes, so a reader that
// wants a fresh recording while the double is loaded names a new file.
constexpr char kAscoreRecordVariable[] = HALDEN_ASCORE_RECORD_VARIABLE;
constexpr wchar_t kAscoreRecordVariableW[] = L"" HALDEN_ASCORE_RECORD_VARIABLE;
// "no_item": create-item yields null. Anything else: normal.
constexpr char kAscoreModeVariable[] = HALDEN_ASCORE_MODE_VARIABLE;
constexpr wchar_t kAscoreModeVariableW[] = L"" HALDEN_ASCORE_MODE_VARIABLE;
constexpr char kAscoreModeNoItem[] = "no_item";
// "refuse_submit": submit-item records the item, marked refused, and returns
// E_FAIL (0x80004005) instead of 0.
constexpr char kAscoreModeRefuseSubmit[] = "refuse_submit";
constexpr std::int32_t kAscoreRefusedResult = static_cast<std::int32_t>(0x80004005u);
// "slow_init": InitASFramework stores its interface, then takes a while to
// finish its set-up; an item created meanwhile is recorded as unexpected in
// the table "early", slot 14.
constexpr char kAscoreModeSlowInit[] = "slow_init";
constexpr unsigned kAscoreSlowInitMs = 300;

// File to which each load of the double appends "signed" or "unsigned" (as
// its own image header says) from its DllMain, before anything else runs.
constexpr wchar_t kAscoreAttachVariableW[] = L"HALDEN_ASCORE_DOUBLE_ATTACH_LOG";

// Operation tables as the double builds them.
constexpr int kAscoreFrameworkSlots = 32;
constexpr int kAscoreItemSlots = 8;

struct AscoreAttribute {
  std::string name;
  std::string kind;           // "int", "string" or "data"
  std::int64_t number = 0;    // int
  std::string text;           // string, or the data's bytes (exactly count of them)
  std::uint32_t count = 0;    // data: the byte count as passed
};

struct AscoreSubmitted {
  std::int64_t item = 0;
  bool refused = false;  // the call returned a failure
  std::vector<AscoreAttribute> attributes;
};

struct AscoreInit {
  bool first_argument_null = false;
  bool out_null = false;
};

struct AscoreRelease {
  std::int64_t item = 0;
  std::int64_t references = 0;
};

struct AscoreUnexpected {
  std::string table;
  int slot = 0;
};

struct AscoreRecording {
  bool ok = false;  // false: file missing, or a line that is not one of the events above
  std::vector<std::string> events;  // every event name, in order
  std::vector<AscoreInit> inits;
  std::vector<std::int64_t> creates;  // the item ids handed out; 0 for "no item"
  std::vector<AscoreSubmitted> submitted;
  std::vector<AscoreRelease> releases;
  std::vector<AscoreUnexpected> unexpected;
};

namespace ascore_record_detail {

inline bool ParseAttribute(const Json::Value& value, AscoreAttribute* out) {
  if (!value.isObject() || !value["name"].isString() || !value["kind"].isString()) return false;
  out->name = value["name"].asString();
  out->kind = value["kind"].asString();
  const Json::Value& v = value["value"];
  if (out->kind == "int") {
    if (!v.isInt64()) return false;
    out->number = v.asInt64();
    return true;
  }
  if (!v.isString()) return false;
  out->text = v.asString();
  if (out->kind == "string") return true;
  if (out->kind != "data" || !value["count"].isUInt()) return false;
  out->count = value["count"].asUInt();
  return out->text.size() == out->count;
}

inline bool ParseLine(const std::string& line, AscoreRecording* recording) {
  Json::Value event;
  Json::Reader reader;
  if (!reader.parse(line, event, false) || !event.isObject() || !event["event"].isString()) {
    return false;
  }
  const std::string name = event["event"].asString();
  recording->events.push_back(name);
  if (name == "init") {
    AscoreInit init;
    init.first_argument_null = event["first_argument_null"].asBool();
    init.out_null = event["out_null"].asBool();
    recording->inits.push_back(init);
    return event["first_argument_null"].isBool() && event["out_null"].isBool();
  }
  if (name == "create") {
    if (event["item"].isNull()) {
      recording->creates.push_back(0);
      return true;
    }
    if (!event["item"].isInt64()) return false;
    recording->creates.push_back(event["item"].asInt64());
    return true;
  }
  if (name == "submit") {
    AscoreSubmitted item;
    if (!event["item"].isInt64() || !event["attributes"].isArray()) return false;
    item.item = event["item"].asInt64();
    if (event.isMember("refused") && !event["refused"].isBool()) return false;
    item.refused = event["refused"].asBool();
    for (const Json::Value& attribute : event["attributes"]) {
      item.attributes.emplace_back();
      if (!ParseAttribute(attribute, &item.attributes.back())) return false;
    }
    recording->submitted.push_back(std::move(item));
    return true;
  }
  if (name == "release") {
    if (!event["item"].isInt64() || !event["references"].isInt64()) return false;
    recording->releases.push_back({event["item"].asInt64(), event["references"].asInt64()});
    return true;
  }
  if (name == "unexpected") {
    if (!event["table"].isString() || !event["slot"].isInt()) return false;
    recording->unexpected.push_back({event["table"].asString(), event["slot"].asInt()});
    return true;
  }
  return false;
}

}  // namespace ascore_record_detail

// Parses a whole recording; a final line without its newline is still read.
inline AscoreRecording ParseAscoreRecording(const std::string& text) {
  AscoreRecording recording;
  recording.ok = true;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (!ascore_record_detail::ParseLine(line, &recording)) recording.ok = false;
  }
  return recording;
}

// The recording in a file; a missing file gives ok == false and nothing else.
// A wide path works where the standard library opens files by wide name (Windows).
template <class Char>
AscoreRecording ReadAscoreRecording(const std::basic_string<Char>& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return AscoreRecording();
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseAscoreRecording(text);
}

}  // namespace halden::doubles
