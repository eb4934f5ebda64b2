#include "action_line.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <initializer_list>

#include <json/json.h>

#include "common/text.h"

namespace halden::sim {

namespace {

// A counted string holds at most 65,535 bytes, and the agent's capacity also
// covers the terminating NUL.
constexpr std::size_t kMaxTextUnits = 32766;

std::u16string Widen(const std::string& utf8) { return Utf8ToUtf16(utf8); }

std::string Quote(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Strict JSON: no comments, no trailing text, no duplicate keys, so a typo is
// reported instead of half-read.
bool ParseJson(std::string_view line, Json::Value* root, std::string* error) {
  // Built once per thread: making the reader and its settings cost about as
  // much as reading an action line. Each parse starts afresh.
  thread_local const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  std::string errors;
  if (reader->parse(line.data(), line.data() + line.size(), root, &errors)) return true;
  // jsoncpp writes "* Line 1, Column 23\n  Message\n..."; keep the first error.
  std::string column;
  std::string message = errors;
  const std::size_t at = errors.find("Column ");
  if (at != std::string::npos) {
    std::size_t end = at + 7;
    while (end < errors.size() && errors[end] >= '0' && errors[end] <= '9') ++end;
    column = errors.substr(at + 7, end - at - 7);
    const std::size_t next = errors.find('\n', end);
    message = next == std::string::npos ? std::string() : errors.substr(next + 1);
  }
  const std::size_t first = message.find_first_not_of(' ');
  message = first == std::string::npos ? std::string() : message.substr(first);
  const std::size_t newline = message.find('\n');
  if (newline != std::string::npos) message.resize(newline);
  if (message.empty()) message = "unreadable text";
  *error = "not valid JSON" + (column.empty() ? std::string() : " at column " + column) + ": " +
           message;
  return false;
}

bool CheckFields(const Json::Value& object, std::initializer_list<const char*> allowed,
                 const std::string& where, std::string* error) {
  for (const std::string& name : object.getMemberNames()) {
    const bool known = std::any_of(allowed.begin(), allowed.end(),
                                   [&](const char* a) { return name == a; });
    if (!known) {
      *error = "unknown field " + Quote(name) + " in " + where;
      return false;
    }
  }
  return true;
}

bool ReadU32(const Json::Value& value, const char* name, std::uint32_t* out, std::string* error) {
  if (value.isBool() || !value.isUInt()) {
    *error = "field " + Quote(name) + " must be a whole number from 0 to 4294967295";
    return false;
  }
  *out = value.asUInt();
  return true;
}

bool ReadU16(const Json::Value& value, const std::string& name, std::uint16_t* out,
             std::string* error) {
  if (value.isBool() || !value.isUInt() || value.asUInt() > 0xFFFFu) {
    *error = "field " + Quote(name) + " must be a whole number from 0 to 65535";
    return false;
  }
  *out = static_cast<std::uint16_t>(value.asUInt());
  return true;
}

// true/false or a raw 32-bit word.
bool ReadSwitch(const Json::Value& value, const char* name, std::optional<std::uint32_t>* out,
                std::string* error) {
  if (value.isBool()) {
    *out = value.asBool() ? 1u : 0u;
    return true;
  }
  std::uint32_t word = 0;
  if (!ReadU32(value, name, &word, error)) {
    *error = "field " + Quote(name) + " must be true, false or a whole number from 0 to 4294967295";
    return false;
  }
  *out = word;
  return true;
}

// A name from a small table ("tcp" -> 0) or a raw number.
bool ReadEnum(const Json::Value& value, const char* name,
              std::initializer_list<std::pair<const char*, std::uint32_t>> names,
              std::uint32_t* out, std::string* error) {
  if (value.isString()) {
    std::string text = value.asString();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    for (const auto& [n, v] : names) {
      if (text == n) {
        *out = v;
        return true;
      }
    }
  } else if (ReadU32(value, name, out, error)) {
    return true;
  }
  std::string choices;
  for (const auto& [n, v] : names) choices += Quote(n) + ", ";
  *error = "field " + Quote(name) + " must be " + choices + "or a whole number";
  return false;
}

// A text field: "text", null (no buffer), or {"text": ..., "length": n, "capacity": n}.
bool ReadText(const Json::Value& value, const char* name, TextField* field, std::string* error) {
  std::optional<std::uint16_t> length;
  std::optional<std::uint16_t> capacity;
  const Json::Value* text = &value;
  if (value.isObject()) {
    const std::string where = "field " + Quote(name);
    if (!CheckFields(value, {"text", "length", "capacity"}, where, error)) return false;
    if (!value.isMember("text")) {
      *error = where + " needs a \"text\" (a string or null)";
      return false;
    }
    text = &value["text"];
    std::uint16_t n = 0;
    if (value.isMember("length")) {
      if (!ReadU16(value["length"], std::string(name) + ".length", &n, error)) return false;
      length = n;
    }
    if (value.isMember("capacity")) {
      if (!ReadU16(value["capacity"], std::string(name) + ".capacity", &n, error)) return false;
      capacity = n;
    }
  }
  if (text->isNull()) {
    field->has_buffer = false;
    field->text.clear();
  } else if (text->isString()) {
    field->has_buffer = true;
    field->text = Widen(text->asString());
  } else {
    *error = "field " + Quote(name) +
             " must be a string, null or an object {\"text\": ..., \"length\": ..., \"capacity\": ...}";
    return false;
  }
  if (field->text.size() > kMaxTextUnits) {
    *error = "field " + Quote(name) + " is longer than a counted string can hold (" +
             std::to_string(kMaxTextUnits) + " UTF-16 units)";
    return false;
  }
  const auto own_length = static_cast<std::uint16_t>(field->text.size() * 2);
  field->length = length.value_or(field->has_buffer ? own_length : 0);
  field->capacity = capacity.value_or(field->has_buffer ? own_length + 2 : 0);
  if (field->has_buffer) {
    const std::size_t units =
        std::max({field->text.size(), std::size_t{(field->length + 1u) / 2u},
                  std::size_t{(field->capacity + 1u) / 2u}}) +
        1;
    field->storage = field->text;
    field->storage.resize(units, u'\0');
  } else {
    field->storage.clear();
  }
  return true;
}

std::string ShowText(const TextField& field) {
  std::string out;
  if (!field.has_buffer) {
    out = "null";
    if (field.length != 0) out += " (length " + std::to_string(field.length) + ")";
    return out;
  }
  // Quotes and control characters escaped, so the text's end is plain to see;
  // backslashes stay as they are, paths read better so.
  out = "\"";
  for (char c : Utf16ToUtf8(field.text)) {
    if (c == '"') {
      out += "\\\"";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  out += "\"";
  if (field.LengthOverridden()) out += " (length " + std::to_string(field.length) + ")";
  return out;
}

}  // namespace

CountedString TextField::Counted() const {
  return CountedString{length, capacity, has_buffer ? storage.data() : nullptr};
}

const void* Action::record() const {
  return kind_ == ActionKind::kSocket ? static_cast<const void*>(&socket_)
                                      : static_cast<const void*>(&dns_);
}

std::string Action::Describe() const {
  std::string out;
  auto add = [&out](const char* name, const std::string& value) {
    out += ' ';
    out += name;
    out += '=';
    out += value;
  };
  if (kind_ == ActionKind::kSocket) {
    out = "socket";
    add("size", std::to_string(socket_.size));
    add("version", std::to_string(socket_.version));
    add("protocol", std::to_string(socket_.protocol) + (socket_.protocol == 0 ? " (TCP)" : " (UDP)"));
    add("family", std::to_string(socket_.family) + (socket_.family == 0 ? " (IPv4)" : " (IPv6)"));
    add("local", ShowText(texts_[kLocal]));
    add("remote", ShowText(texts_[kRemote]));
    add("md5", ShowText(texts_[kMd5]));
    add("process_path", ShowText(texts_[kPath]));
    add("command_line", ShowText(texts_[kCommandLine]));
    if (socket_.size >= kSocketRecordSizeWithPid) add("pid", std::to_string(socket_.process_id));
  } else {
    out = "dns";
    add("size", std::to_string(dns_.size));
    add("version", std::to_string(dns_.version));
    add("dns_log", ShowText(texts_[kDnsLog]));
    add("md5", ShowText(texts_[kMd5]));
    add("process_path", ShowText(texts_[kPath]));
    add("command_line", ShowText(texts_[kCommandLine]));
    if (dns_.size >= kDnsRecordSizeWithPid) add("pid", std::to_string(dns_.process_id));
  }
  return out;
}

// Fills an Action from a parsed line; kept apart so that Action stays a plain holder.
class ActionBuilder {
 public:
  static std::unique_ptr<Action> Build(const Json::Value& line, ActionKind kind,
                                       std::string* error) {
    auto action = std::make_unique<Action>(kind);
    const bool socket = kind == ActionKind::kSocket;
    const std::string where = socket ? "a socket action" : "a DNS action";
    if (socket) {
      if (!CheckFields(line, {"action", "protocol", "family", "local", "remote", "md5",
                              "process_path", "command_line", "pid", "with_pid", "size", "version", "expect"},
                       where, error)) {
        return nullptr;
      }
    } else if (!CheckFields(line, {"action", "dns_log", "md5", "process_path", "command_line", "pid",
                                   "with_pid", "size", "version", "expect"},
                            where, error)) {
      return nullptr;
    }

    struct TextMember {
      const char* name;
      Action::Text which;
    };
    static const TextMember kTexts[] = {
        {"local", Action::kLocal},        {"remote", Action::kRemote},
        {"md5", Action::kMd5},            {"process_path", Action::kPath},
        {"command_line", Action::kCommandLine}, {"dns_log", Action::kDnsLog},
    };
    for (const auto& t : kTexts) {
      if (line.isMember(t.name) && !ReadText(line[t.name], t.name, &action->texts_[t.which], error)) {
        return nullptr;
      }
    }

    std::uint32_t version = 1;
    if (line.isMember("version") && !ReadU32(line["version"], "version", &version, error)) {
      return nullptr;
    }
    std::uint32_t pid = 0;
    if (line.isMember("pid") && !ReadU32(line["pid"], "pid", &pid, error)) return nullptr;
    bool with_pid = line.isMember("pid");
    if (line.isMember("with_pid")) {
      if (!line["with_pid"].isBool()) {
        *error = "field \"with_pid\" must be true or false";
        return nullptr;
      }
      with_pid = line["with_pid"].asBool();
    }
    const std::uint32_t short_size = socket ? kSocketRecordSize : kDnsRecordSize;
    const std::uint32_t long_size = socket ? kSocketRecordSizeWithPid : kDnsRecordSizeWithPid;
    std::uint32_t size = with_pid ? long_size : short_size;
    if (line.isMember("size")) {
      if (line.isMember("with_pid")) {
        *error = "give either \"size\" or \"with_pid\", not both";
        return nullptr;
      }
      if (!ReadU32(line["size"], "size", &size, error)) return nullptr;
      // The plug-in would read this record with the other kind's layout and
      // follow its numbers as pointers.
      const bool other_kind = socket ? ClassifyAction(size) == ActionKind::kDns
                                     : ClassifyAction(size) == ActionKind::kSocket;
      if (other_kind) {
        *error = "size " + std::to_string(size) + " is the size of a " +
                 (socket ? "DNS" : "socket") + " record; use a " + (socket ? "dns" : "socket") +
                 " action";
        return nullptr;
      }
    }

    const auto& texts = action->texts_;
    if (socket) {
      std::uint32_t protocol = 0;
      std::uint32_t family = 0;
      if (line.isMember("protocol") &&
          !ReadEnum(line["protocol"], "protocol", {{"tcp", 0}, {"udp", 1}}, &protocol, error)) {
        return nullptr;
      }
      if (line.isMember("family") &&
          !ReadEnum(line["family"], "family", {{"ipv4", 0}, {"ipv6", 1}}, &family, error)) {
        return nullptr;
      }
      SocketRecord& r = action->socket_;
      r.size = size;
      r.version = version;
      r.protocol = protocol;
      r.family = family;
      r.local_endpoint = texts[Action::kLocal].Counted();
      r.remote_endpoint = texts[Action::kRemote].Counted();
      r.process_md5 = texts[Action::kMd5].Counted();
      r.process_path = texts[Action::kPath].Counted();
      r.command_line = texts[Action::kCommandLine].Counted();
      r.process_id = pid;
    } else {
      DnsRecord& r = action->dns_;
      r.size = size;
      r.version = version;
      r.process_md5 = texts[Action::kMd5].Counted();
      r.process_path = texts[Action::kPath].Counted();
      r.command_line = texts[Action::kCommandLine].Counted();
      r.dns_log = texts[Action::kDnsLog].Counted();
      r.process_id = pid;
    }
    return action;
  }
};

namespace {

ParsedLine Malformed(std::string error) {
  ParsedLine parsed;
  parsed.kind = ParsedLine::Kind::kMalformed;
  parsed.error = std::move(error);
  return parsed;
}

ParsedLine ParseSwitch(const Json::Value& line) {
  ParsedLine parsed;
  std::string error;
  if (!CheckFields(line, {"step", "socket", "dns"}, "a switch step", &error)) {
    return Malformed(error);
  }
  if (!line.isMember("socket") && !line.isMember("dns")) {
    return Malformed("a switch step needs \"socket\" or \"dns\" (true, false or a number)");
  }
  if (line.isMember("socket") && !ReadSwitch(line["socket"], "socket", &parsed.switches.socket, &error)) {
    return Malformed(error);
  }
  if (line.isMember("dns") && !ReadSwitch(line["dns"], "dns", &parsed.switches.dns, &error)) {
    return Malformed(error);
  }
  parsed.kind = ParsedLine::Kind::kSwitch;
  return parsed;
}

ParsedLine ParseWhitelist(const Json::Value& line) {
  ParsedLine parsed;
  std::string error;
  if (!CheckFields(line, {"step", "json", "text", "signal"}, "a whitelist step", &error)) {
    return Malformed(error);
  }
  if (line.isMember("json") == line.isMember("text")) {
    return Malformed("a whitelist step needs either \"json\" (the list as JSON) or \"text\" (a string)");
  }
  if (line.isMember("json")) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    parsed.whitelist.text = Json::writeString(writer, line["json"]);
  } else {
    if (!line["text"].isString()) return Malformed("field \"text\" must be a string");
    parsed.whitelist.text = line["text"].asString();
  }
  if (line.isMember("signal")) {
    const Json::Value& signal = line["signal"];
    const std::string name = signal.isString() ? signal.asString() : std::string();
    if (name == "none") {
      parsed.whitelist.signal = ChangeSignal::kNone;
    } else if (name == "ip") {
      parsed.whitelist.signal = ChangeSignal::kIp;
    } else if (name == "domain") {
      parsed.whitelist.signal = ChangeSignal::kDomain;
    } else if (name == "both") {
      parsed.whitelist.signal = ChangeSignal::kBoth;
    } else {
      return Malformed("field \"signal\" must be \"ip\", \"domain\", \"both\" or \"none\"");
    }
  }
  parsed.kind = ParsedLine::Kind::kWhitelist;
  return parsed;
}

ParsedLine ParseWait(const Json::Value& line) {
  ParsedLine parsed;
  std::string error;
  if (!CheckFields(line, {"step", "ms"}, "a wait step", &error)) return Malformed(error);
  const Json::Value& ms = line["ms"];
  if (!line.isMember("ms") || ms.isBool() || !ms.isUInt() || ms.asUInt() > kMaxWaitMs) {
    return Malformed("a wait step needs \"ms\", a whole number from 0 to " + std::to_string(kMaxWaitMs));
  }
  parsed.wait_ms = ms.asUInt();
  parsed.kind = ParsedLine::Kind::kWait;
  return parsed;
}

ParsedLine ParseObject(const Json::Value& line) {
  if (!line.isObject()) return Malformed("a line must hold one JSON object");
  const bool is_action = line.isMember("action");
  const bool is_step = line.isMember("step");
  if (is_action == is_step) {
    return Malformed(is_action ? "a line holds either \"action\" or \"step\", not both"
                               : "a line needs \"action\" (socket, dns) or \"step\" (switch, whitelist, wait)");
  }
  const Json::Value& what = is_action ? line["action"] : line["step"];
  if (!what.isString()) {
    return Malformed(std::string("field ") + (is_action ? "\"action\"" : "\"step\"") +
                     " must be a string");
  }
  const std::string name = what.asString();
  if (is_step) {
    if (name == "switch") return ParseSwitch(line);
    if (name == "whitelist") return ParseWhitelist(line);
    if (name == "wait") return ParseWait(line);
    return Malformed("unknown step " + Quote(name) + " (this simulator knows: switch, whitelist, wait)");
  }
  ActionKind kind = ActionKind::kUnknown;
  if (name == "socket") kind = ActionKind::kSocket;
  if (name == "dns") kind = ActionKind::kDns;
  if (kind == ActionKind::kUnknown) {
    return Malformed("unknown action " + Quote(name) + " (socket or dns)");
  }
  std::string error;
  ParsedLine parsed;
  parsed.action = ActionBuilder::Build(line, kind, &error);
  if (!parsed.action) return Malformed(error);
  if (line.isMember("expect")) {
    const Json::Value& expect = line["expect"];
    if (!expect.isString() || !IsKnownOutcome(expect.asString())) {
      return Malformed("\"expect\" must be \"reported\", \"whitelisted\", \"held\", \"switched off\" or \"rejected\"");
    }
    parsed.expect = expect.asString();
  }
  parsed.kind = ParsedLine::Kind::kAction;
  return parsed;
}

}  // namespace

bool IsKnownOutcome(std::string_view name) {
  return name == "reported" || name == "whitelisted" || name == "held" || name == "switched off" ||
         name == "rejected";
}

const char* ChangeSignalName(ChangeSignal signal) {
  switch (signal) {
    case ChangeSignal::kNone:
      return "none";
    case ChangeSignal::kIp:
      return "ip";
    case ChangeSignal::kDomain:
      return "domain";
    case ChangeSignal::kBoth:
      return "both";
  }
  return "?";
}

ParsedLine ParseActionLine(std::string_view line) {
  try {
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') return ParsedLine{};
    Json::Value root;
    std::string error;
    if (!ParseJson(line, &root, &error)) return Malformed(error);
    return ParseObject(root);
  } catch (const std::exception& e) {
    return Malformed(std::string("cannot read the line: ") + e.what());
  } catch (...) {
    return Malformed("cannot read the line");
  }
}

}  // namespace halden::sim
