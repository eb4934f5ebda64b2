#include "check.h"

#include <cstdio>
#include <cwctype>
#include <map>
#include <string_view>

#include "common/md5.h"
#include "common/text.h"
#include "file_access.h"
#include "file_io.h"
#include "whitelist/parse_address.h"
#include "whitelist/whitelist_entries.h"
#include "whitelist/whitelist_file.h"
#include "whitelist/whitelist_load.h"
#include "whitelist/whitelist_match.h"

namespace halden::tool {

std::string Quote(std::u16string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'"' || c == u'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == u'\t') {
      out += "\\t";
    } else if (c == u'\n') {
      out += "\\n";
    } else if (c == u'\r') {
      out += "\\r";
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out + "\"";
}

std::string FormatIpv4(const std::uint8_t* bytes) {
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

std::string FormatIpv6(const Ipv6Address& address) {
  unsigned groups[8];
  for (int n = 0; n < 8; ++n) groups[n] = static_cast<unsigned>(address[2 * n] << 8 | address[2 * n + 1]);
  int best = -1;
  int best_length = 1;  // a single zero group is not shortened
  for (int n = 0; n < 8;) {
    if (groups[n] != 0) {
      ++n;
      continue;
    }
    int end = n;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - n > best_length) {
      best = n;
      best_length = end - n;
    }
    n = end;
  }
  std::string out;
  char buf[8];
  for (int n = 0; n < 8; ++n) {
    if (n == best) {
      out += "::";
      n += best_length - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    std::snprintf(buf, sizeof buf, "%x", groups[n]);
    out += buf;
  }
  return out;
}

namespace {

const char kReadDatError[] = "CNetActionColletction::_ReadIpDnsList Read Dat Error:";
const char kWrongJsonValue[] = "CNetActionColletction::_ReadIpDnsList Wrong Json Value";

class Report {
 public:
  void Line(int indent, const std::string& text) { text_ += std::string(2 * indent, ' ') + text + "\n"; }
  void Blank() { text_ += "\n"; }
  void Warning(int indent, const std::string& text) {
    ++warnings_;
    Line(indent, "warning: " + text);
  }
  void Note(int indent, const std::string& text) { Line(indent, "note: " + text); }

  std::string text_;
  int warnings_ = 0;
  int skipped_ = 0;
  int dropped_ = 0;
  std::size_t ip_entries_ = 0;
  std::size_t domain_entries_ = 0;
  std::size_t exact_entries_ = 0;
  std::size_t wildcard_entries_ = 0;
};

std::string Utf8(std::u16string_view text) { return Utf16ToUtf8(text); }

std::string PortsText(const PortSet& ports) {
  std::string out = "{";
  for (const auto& p : ports) {
    if (out.size() > 1) out += ", ";
    out += Quote(p);
  }
  return out + "}";
}

std::string Entries(std::size_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

bool IsSpace(char16_t c) { return std::iswspace(static_cast<std::wint_t>(c)) != 0; }

bool HasNonAscii(std::u16string_view text) {
  for (const char16_t c : text) {
    if (c >= 0x80) return true;
  }
  return false;
}

void NonAsciiNote(Report& r, int indent, std::u16string_view text) {
  if (HasNonAscii(text)) {
    r.Note(indent, "holds characters outside ASCII; the plug-in reads whitelist texts in the ANSI code "
                   "page of the machine it runs on, so what they become depends on that machine");
  }
}

const char* SourceProblem(ListSource source) {
  switch (source) {
    case ListSource::kRootNotObject: return "the root is not an object";
    case ListSource::kNoSection: return "there is no such section";
    case ListSource::kSectionNotObject: return "the section is not an object";
    case ListSource::kNoWhiteList: return "the section has no \"white_list\"";
    case ListSource::kWhiteListNotArray: return "\"white_list\" is not an array";
    case ListSource::kArray: return "";
  }
  return "";
}

// The element lines of one list, in array order.
void ReportElements(Report& r, const std::string& kind, const std::vector<ElementReport>& elements) {
  std::map<std::u16string, unsigned> taken;
  const std::string member = "\"" + kind + "\"";
  for (const auto& e : elements) {
    const std::string at = "[" + std::to_string(e.index) + "] ";
    switch (e.fate) {
      case ElementFate::kTaken:
        taken.emplace(e.text, e.index);
        r.Line(1, at + "taken: " + Quote(e.text) + " with ports " + PortsText(e.ports) +
                      (e.port_given ? "" : " (no \"port\": every port)"));
        continue;
      case ElementFate::kNotAnObject:
        r.Line(1, at + "skipped: the element is not an object");
        break;
      case ElementFate::kTextMissing:
        r.Line(1, at + "skipped: it has no " + member + " member");
        break;
      case ElementFate::kTextNotString:
        r.Line(1, at + "skipped: " + member + " is not a string");
        break;
      case ElementFate::kTextEmpty:
        r.Line(1, at + "skipped: the " + member + " text is empty");
        break;
      case ElementFate::kPortNotString:
        r.Line(1, at + "skipped: " + Quote(e.text) + " has a \"port\" that is not a string (write it as "
                       "\"80\", not 80)");
        break;
      case ElementFate::kNoPorts:
        r.Line(1, at + "skipped: " + Quote(e.text) + " has the port text " + Quote(e.port_text) +
                      ", which holds no port");
        break;
      case ElementFate::kDuplicate: {
        const auto first = taken.find(e.text);
        const std::string winner =
            first == taken.end() ? "an earlier element" : "element [" + std::to_string(first->second) + "]";
        r.Line(1, at + "skipped: " + Quote(e.text) + " again; " + winner + " came first and wins, "
                      "and port sets are never merged");
        r.Warning(2, "its ports " + PortsText(e.ports) + " do not count");
        break;
      }
    }
    ++r.skipped_;
  }
}

// Reads a list and says where its elements came from; false when there are none to read.
bool ReportListHeader(Report& r, const std::string& kind, ListSource source, std::size_t count) {
  const std::string where = "internet_" + kind + ".white_list";
  if (source != ListSource::kArray) {
    r.Line(0, "\"" + kind + "\" list: empty, as " + SourceProblem(source) + " (" + where +
                  "); the plug-in logs nothing for this");
    return false;
  }
  r.Line(0, "\"" + kind + "\" list, from " + where + " (" + std::to_string(count) +
                (count == 1 ? " element):" : " elements):"));
  return true;
}

void PortWarnings(Report& r, int indent, const PortSet& ports) {
  for (const auto& p : ports) {
    if (p == u"*") continue;
    bool blank = false;
    bool digits = !p.empty();
    for (const char16_t c : p) {
      blank = blank || IsSpace(c);
      digits = digits && c >= u'0' && c <= u'9';
    }
    if (blank) {
      r.Warning(indent, "port " + Quote(p) + " has white space, so it never equals a port; "
                        "write \"80,443\" without blanks");
    } else if (!digits) {
      r.Warning(indent, "port " + Quote(p) + " is not a port number; there are no ranges or names, "
                        "so it only equals a port text spelled exactly like it");
    } else if (p.size() > 1 && p[0] == u'0') {
      r.Warning(indent, "port " + Quote(p) + " has a leading zero; ports are compared as text and "
                        "are written without one");
    } else if (p.size() > 5 || std::stoul(Utf8(p)) > 65535 || std::stoul(Utf8(p)) == 0) {
      r.Warning(indent, "port " + Quote(p) + " is outside 1 to 65535");
    }
  }
}

void Ipv4Warnings(Report& r, int indent, const std::u16string& text, const AddressBytes& address) {
  const std::string canonical = FormatIpv4(address.bytes.data());
  if (Utf8(text) == canonical) return;
  std::string why;
  const auto details = ParseAddressTextDetails(kAddressFamilyIpv4, text);
  if (details && details->has_port) {
    why = "; the \":" + std::to_string(details->port) +
          "\" after it is taken as a port and ignored, so put ports in \"port\"";
  } else {
    std::size_t dots = 0;
    bool leading_zero = false;
    bool hex = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == u'.') ++dots;
      const bool part_start = i == 0 || text[i - 1] == u'.';
      if (part_start && text[i] == u'0' && i + 1 < text.size()) {
        if (text[i + 1] == u'x' || text[i + 1] == u'X') {
          hex = true;
        } else if (text[i + 1] != u'.') {
          leading_zero = true;
        }
      }
    }
    if (leading_zero) why += "; a leading zero makes a number octal";
    if (hex) why += "; \"0x\" makes a number hexadecimal";
    if (dots < 3) why += "; it has fewer than four parts";
  }
  r.Warning(indent, "never matches: IPv4 entries are compared as text, and the agent reports this "
                    "address as " + Quote(Utf8ToUtf16(canonical)) + why);
}

// Reads one kind's list into list and reports its elements; false when the
// file has no list of that kind to show.
bool ReportListElements(Report& r, const Json::Value& root, const std::string& kind,
                        WhitelistList& list) {
  std::vector<ElementReport> elements;
  const ListSource source =
      ExtractList(root, kind, list, [&elements](const ElementReport& e) { elements.push_back(e); });
  if (!ReportListHeader(r, kind, source, elements.size())) return false;
  ReportElements(r, kind, elements);
  return true;
}

std::string DropReasonIpv4(const std::u16string& text) {
  if (const auto v6 = ParseAddressText(kAddressFamilyIpv6, text)) {
    return "an IPv6 address with a dotted IPv4 tail: the \".\" sends it to the IPv4 map, where it does "
           "not parse, so it is never held; write it as " + Quote(Utf8ToUtf16(FormatIpv6(v6->AsIpv6())));
  }
  return "it contains \".\", so it is read as IPv4, and it is not an IPv4 address";
}

void ReportIpList(Report& r, const Json::Value& root) {
  WhitelistList list;
  if (!ReportListElements(r, root, "ip", list)) return;

  IpMaps maps;
  ApplyIpList(list, maps);

  // Why each entry the maps lack was dropped, in the order the install takes them.
  std::map<Ipv6Address, std::u16string> v6_from;
  std::vector<std::pair<std::u16string, std::string>> dropped;
  for (const auto& [text, ports] : list) {
    switch (ClassifyIpText(text)) {
      case IpTextKind::kIpv4:
        if (!ParseAddress(kAddressFamilyIpv4, text)) dropped.emplace_back(text, DropReasonIpv4(text));
        break;
      case IpTextKind::kIpv6:
        if (const auto a = ParseAddress(kAddressFamilyIpv6, text)) {
          const auto first = v6_from.emplace(a->AsIpv6(), text);
          if (!first.second) {
            dropped.emplace_back(text, "the same address as " + Quote(first.first->second) +
                                           ", which sorts first and wins");
          }
        } else {
          dropped.emplace_back(text, "it contains \":\" but no \".\", so it is read as IPv6, and it is "
                                     "not an IPv6 address");
        }
        break;
      case IpTextKind::kNeither:
        dropped.emplace_back(text, "it has neither \".\" (IPv4) nor \":\" (IPv6); host names belong in "
                                   "the \"domain\" list");
        break;
    }
  }

  r.Line(0, "IPv4 map (" + Entries(maps.v4.size()) + "):");
  for (const auto& [text, ports] : maps.v4) {
    r.Line(1, Quote(text) + " ports " + PortsText(ports));
    if (const auto a = ParseAddress(kAddressFamilyIpv4, text)) Ipv4Warnings(r, 2, text, *a);
    PortWarnings(r, 2, ports);
    NonAsciiNote(r, 2, text);
  }
  r.Line(0, "IPv6 map (" + Entries(maps.v6.size()) + "):");
  for (const auto& [address, ports] : maps.v6) {
    const auto from = v6_from.find(address);
    const std::u16string text = from == v6_from.end() ? std::u16string() : from->second;
    r.Line(1, FormatIpv6(address) + " from " + Quote(text) + " ports " + PortsText(ports));
    if (const auto details = ParseAddressTextDetails(kAddressFamilyIpv6, text)) {
      if (details->has_scope) {
        r.Note(2, "the scope %" + std::to_string(details->scope) +
                      " is not kept: the entry matches this address on every interface");
      }
      if (details->has_port) {
        r.Note(2, "the port " + std::to_string(details->port) +
                      " in the address text is ignored; only \"port\" counts");
      }
    }
    PortWarnings(r, 2, ports);
  }
  if (!dropped.empty()) {
    r.Line(0, "Dropped when the list is installed (" + std::to_string(dropped.size()) + "):");
    for (const auto& [text, why] : dropped) r.Line(1, Quote(text) + ": " + why);
  }
  r.dropped_ += static_cast<int>(dropped.size());
  r.ip_entries_ += maps.v4.size() + maps.v6.size();
}

void DomainWarnings(Report& r, int indent, const std::u16string& text, const PortSet& ports, bool wildcard) {
  const std::u16string_view trimmed = TrimWhiteSpace(text);
  if (trimmed.empty()) {
    r.Warning(indent, "is only white space, so it never matches a host");
  } else if (trimmed.size() != text.size()) {
    r.Warning(indent, "has white space at its ends; it is kept as written, so it only matches a host "
                      "spelled exactly like it, white space included");
  } else if (wildcard && text.compare(0, 2, u"*.") != 0) {
    r.Warning(indent, "starts with \"*\" but not \"*.\", so it is no wildcard: it only matches the host "
                      "spelled exactly " + Quote(text));
  }
  if (wildcard && text.compare(0, 2, u"*.") == 0 && text.find(u'*', 1) != std::u16string::npos) {
    r.Warning(indent, "only the leading \"*\" is a wildcard; any other \"*\" must appear in the host");
  }
  bool upper = false;
  for (const char16_t c : text) upper = upper || (c >= u'A' && c <= u'Z');
  if (upper) {
    r.Warning(indent, "has upper-case letters; host names are compared case-sensitively, so it does "
                      "not match the name in lower case, as resolvers usually report it");
  }
  if (!trimmed.empty() && trimmed.back() == u'.') {
    r.Warning(indent, "ends with \".\"; the plug-in removes trailing dots from the host names it "
                      "checks, so this never matches");
  }
  if (ports.count(u"*") == 0) {
    r.Warning(indent, "its ports " + PortsText(ports) + " lack \"*\"; DNS questions carry no port, so "
                      "it never matches one" +
                      std::string(wildcard ? " (the hosts it fits are still cached)" : ""));
  }
  NonAsciiNote(r, indent, text);
}

void ReportDomainList(Report& r, const Json::Value& root) {
  WhitelistList list;
  if (!ReportListElements(r, root, "domain", list)) return;

  DomainMaps maps;
  ApplyDomainList(list, maps);
  r.Line(0, "Exact domain map (" + Entries(maps.exact.size()) + "):");
  for (const auto& [text, ports] : maps.exact) {
    r.Line(1, Quote(text) + " ports " + PortsText(ports));
    DomainWarnings(r, 2, text, ports, false);
    // The exact entry is looked up first: a wildcard that fits the host too never counts for it.
    for (const auto& [pattern, pattern_ports] : maps.wildcard) {
      if (MatchPattern(text, pattern)) {
        r.Note(2, "the wildcard " + Quote(pattern) + " fits this host too, but the exact entry wins: its "
                  "ports " + PortsText(ports) + " count for it");
      }
    }
  }
  r.Line(0, "Wildcard domain map (" + Entries(maps.wildcard.size()) + "):");
  for (const auto& [text, ports] : maps.wildcard) {
    std::string line = Quote(text) + " ports " + PortsText(ports);
    if (text.size() >= 2 && text.compare(0, 2, u"*.") == 0) {
      line += ": matches hosts ending in " + Quote(std::u16string_view(text).substr(1));
    }
    r.Line(1, line);
    DomainWarnings(r, 2, text, ports, true);
    // Of two wildcards that fit one host, the one that sorts first decides
    // (and its ports are what the host is cached with).
    if (text.compare(0, 2, u"*.") == 0) {
      for (const auto& [other, other_ports] : maps.wildcard) {
        if (other == text || other.compare(0, 2, u"*.") != 0 || other.size() <= text.size()) continue;
        if (!MatchPattern(std::u16string_view(other).substr(1), text)) continue;
        const std::u16string& first = other < text ? other : text;
        r.Note(2, "hosts ending in " + Quote(std::u16string_view(other).substr(1)) + " fit " + Quote(other) +
                  " too; " + Quote(first) + " sorts first, so its ports decide for them");
      }
    }
  }
  r.domain_entries_ += maps.exact.size() + maps.wildcard.size();
  r.exact_entries_ += maps.exact.size();
  r.wildcard_entries_ += maps.wildcard.size();
}

}  // namespace

bool LooksLikePlainJson(const std::vector<std::uint8_t>& bytes) {
  std::size_t i = 0;
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
  // Text, not cipher: no control byte but the blanks. A whitelist's cipher
  // text is noise, and a few dozen bytes of it are never all text.
  for (std::size_t j = i; j < bytes.size(); ++j) {
    const std::uint8_t c = bytes[j];
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return false;
  }
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
  return i < bytes.size() && (bytes[i] == '{' || bytes[i] == '[' || bytes[i] == '/');
}

namespace {

void RefusedLines(Report& r, int status, const std::u16string& path) {
  r.Line(0, "Status " + std::to_string(status) + ": " + WhitelistStatusMeaning(status));
  r.Line(0, "Refused: the plug-in logs \"" + std::string(kReadDatError) + Utf8(path) + " " +
                std::to_string(status) + "\" and holds both lists empty.");
}

void ParseErrorLines(Report& r, const std::string& errors) {
  if (errors.empty()) return;
  r.Line(0, "The JSON reader says:");
  std::size_t start = 0;
  while (start < errors.size()) {
    std::size_t end = errors.find('\n', start);
    if (end == std::string::npos) end = errors.size();
    if (end > start) r.Line(1, errors.substr(start, end - start));
    start = end + 1;
  }
}

// Whether only the system account and the administrators can read the file:
// its encryption only hides it from casual reading, as the key that decrypts
// it ships inside the plug-in. Where the system keeps no access lists, nothing.
void AccessLines(Report& r, const std::u16string& path) {
  std::vector<std::uint8_t> descriptor;
  std::string error;
  if (!ReadSecurityDescriptor(path, descriptor, error)) {
    if (!descriptor.empty() || error.rfind("this system", 0) != 0) r.Line(0, "Access: not known: " + error);
    return;
  }
  const AccessReview review = ReviewWhitelistAccess(descriptor.data(), descriptor.size());
  if (!review.readable) {
    r.Line(0, "Access: not known: its security descriptor could not be read");
  } else if (review.tight) {
    r.Line(0, "Access: only the system account and the administrators can read it, as it should be");
  } else {
    r.Line(0, "Access: too wide, as accounts other than the system account and the administrators can read it:");
    for (const auto& finding : review.findings) r.Line(1, "warning: " + finding);
    r.Line(1, "note: the encryption only hides the list from casual reading, as the key ships inside the "
              "plug-in: whoever can read this file and the plug-in can read the list; give read access to "
              "SYSTEM and Administrators only");
  }
}

}  // namespace

CheckResult CheckRoot(const Json::Value& root) {
  Report r;
  CheckResult result;
  if (!root.isObject()) {
    const char* what = root.isArray() ? "an array" : root.isString() ? "a string" : root.isNull() ? "null"
                                                                                                 : "a scalar";
    r.Line(0, std::string("Refused: the JSON root is ") + what + ", not an object; the plug-in logs \"" +
                  kWrongJsonValue + "\" for each list and holds both lists empty.");
    result.report = r.text_;
    result.exit_code = kExitRefused;
    return result;
  }
  ReportIpList(r, root);
  r.Blank();
  ReportDomainList(r, root);
  r.Blank();
  r.Line(0, "Summary: " + std::to_string(r.ip_entries_) + " IP and " + std::to_string(r.domain_entries_) +
                " domain entries held, " + std::to_string(r.skipped_) + " elements skipped, " +
                std::to_string(r.dropped_) + " entries dropped, " + std::to_string(r.warnings_) +
                (r.warnings_ == 1 ? " warning." : " warnings."));
  result.report = r.text_;
  result.ip_entries = r.ip_entries_;
  result.exact_entries = r.exact_entries_;
  result.wildcard_entries = r.wildcard_entries_;
  return result;
}

CheckResult CheckJsonBytes(const std::vector<std::uint8_t>& file, const std::string& name) {
  Report r;
  r.Line(0, "File: " + name);
  r.Line(0, "Read as: plain JSON, " + std::to_string(file.size()) +
                " bytes, checked as the plug-in would read it once encrypted");
  std::vector<std::uint8_t> json = file;
  // As "encrypt" does: the plug-in's reader cannot skip the mark.
  if (json.size() >= 3 && json[0] == 0xEF && json[1] == 0xBB && json[2] == 0xBF) {
    json.erase(json.begin(), json.begin() + 3);
    r.Line(0, "Note: the text starts with a UTF-8 byte-order mark, which the plug-in cannot read; "
              "\"whitelist-tool encrypt\" leaves it out, and it is left out here.");
  }
  const auto cipher = WhitelistCipher(json.data(), json.size());
  Json::Value root;
  std::string errors;
  const int status = DecodeWhitelistBytes(cipher.data(), cipher.size(), root, &errors);
  CheckResult result;
  if (status != kWhitelistOk) {
    r.Line(0, "Status " + std::to_string(status) + ": " + WhitelistStatusMeaning(status));
    r.Line(0, "Refused: encrypted as it is, the plug-in would log \"" + std::string(kReadDatError) +
                  "<path> " + std::to_string(status) + "\" and hold both lists empty.");
    ParseErrorLines(r, errors);
    result.report = r.text_;
    result.exit_code = kExitRefused;
    return result;
  }
  r.Line(0, "Status 0: " + std::string(WhitelistStatusMeaning(0)));
  r.Blank();
  CheckResult lists = CheckRoot(root);
  lists.report = r.text_ + lists.report;
  return lists;
}

CheckResult CheckFile(const std::u16string& path, InputKind kind) {
  std::vector<std::uint8_t> raw;
  std::string read_error;
  const bool readable = ReadFileBytes(path, raw, read_error);
  // A file the tool cannot read cannot be checked: that is no answer about
  // what the plug-in would make of it.
  if (!readable) {
    CheckResult result;
    result.error = read_error + " Nothing was checked.";
    result.exit_code = kExitUsage;
    return result;
  }
  if (kind == InputKind::kAuto) kind = LooksLikePlainJson(raw) ? InputKind::kJson : InputKind::kDat;
  if (kind == InputKind::kJson) return CheckJsonBytes(raw, Utf8(path));

  Report r;
  r.Line(0, "File: " + Utf8(path));
  r.Line(0, "Read as: an encrypted whitelist (.dat), " + std::to_string(raw.size()) + " bytes");
  AccessLines(r, path);
  Json::Value root;
  FileMd5 md5{};
  const int status = ReadWhitelistFile(path, root, kDefaultOpenRetry, &md5);
  CheckResult result;
  if (status != kWhitelistOk) {
    RefusedLines(r, status, path);
    if (status == kWhitelistBadText) {
      Json::Value ignored;
      std::string errors;
      DecodeWhitelistBytes(raw.data(), raw.size(), ignored, &errors);
      ParseErrorLines(r, errors);
      if (LooksLikePlainJson(raw)) {
        r.Line(0, "Hint: the file looks like plain JSON, not an encrypted whitelist; check it with "
                  "--json, or encrypt it with \"whitelist-tool encrypt\".");
      } else {
        r.Line(0, "Hint: a file encrypted with another key also decrypts to text that is not JSON.");
      }
    } else if (status == kWhitelistOpenFailed) {
      r.Line(0, "The tool could read it, sharing it: another program holds it open now, as the "
                "writer does while it writes.");
    }
    result.report = r.text_;
    result.exit_code = kExitRefused;
    return result;
  }
  r.Line(0, "Status 0: " + std::string(WhitelistStatusMeaning(0)));
  r.Line(0, "File MD5: " + Md5HexLower(md5));
  r.Blank();
  CheckResult lists = CheckRoot(root);
  if (root.isObject()) {
    // The plug-in's own lines for this file, so that its log can be matched against it.
    const std::string from = " list loaded from " + Utf8(path) + ": ";
    const std::string file_md5 = " (file MD5 " + Md5HexLower(md5) + ")";
    lists.report += "\nWhen the plug-in loads this file it logs:\n  Whitelist ip" + from +
                    std::to_string(lists.ip_entries) + " entries" + file_md5 + "\n  Whitelist domain" + from +
                    std::to_string(lists.exact_entries) + " exact and " + std::to_string(lists.wildcard_entries) +
                    " wildcard entries" + file_md5 + "\n";
  }
  lists.report = r.text_ + lists.report;
  return lists;
}

}  // namespace halden::tool
