// The small text steps: UTF-8/UTF-16 conversions, endpoint and file-name
// splitting, the DNS log text, brackets and wildcard patterns.
// The input is used twice: as UTF-8 bytes and as UTF-16LE units.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "common/text.h"
#include "records/record_text.h"
#include "whitelist/whitelist_load.h"
#include "whitelist/whitelist_match.h"

using namespace halden;

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The units with every unpaired surrogate replaced by U+FFFD.
std::u16string Repaired(std::u16string_view units) {
  std::u16string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (IsHigh(units[i]) && i + 1 < units.size() && IsLow(units[i + 1])) {
      out.push_back(units[i]);
      out.push_back(units[++i]);
    } else {
      out.push_back(IsSurrogate(units[i]) ? char16_t{0xFFFD} : units[i]);
    }
  }
  return out;
}

void CheckConversions(std::string_view bytes, std::u16string_view units) {
  // UTF-8 -> UTF-16: the result is well formed, and without a replacement
  // character the bytes were valid UTF-8 and come back unchanged.
  const std::u16string wide = Utf8ToUtf16(bytes);
  Check(Repaired(wide) == wide, "Utf8ToUtf16 pairs every surrogate");
  const std::string narrow = Utf16ToUtf8(wide);
  Check(Utf8ToUtf16(narrow) == wide, "well-formed UTF-16 survives a round trip");
  if (wide.find(u'\uFFFD') == std::u16string::npos) Check(narrow == bytes, "valid UTF-8 round trip");
  Check(wide.size() <= bytes.size(), "no more units than bytes");

  // UTF-16 -> UTF-8: unpaired surrogates, and only they, become U+FFFD.
  const std::string from_units = Utf16ToUtf8(units);
  Check(Utf8ToUtf16(from_units) == Repaired(units), "UTF-16 round trip up to repairs");
  std::string appended = "prefix";
  AppendUtf16AsUtf8(units, appended);
  Check(appended == "prefix" + from_units, "append adds the same text");

  // Utf16Length stops at the first NUL of an exactly sized copy.
  std::unique_ptr<char16_t[]> copy(new char16_t[units.size() + 1]);
  std::copy(units.begin(), units.end(), copy.get());
  copy[units.size()] = 0;
  const std::size_t nul = units.find(u'\0');
  Check(Utf16Length(copy.get()) == (nul == std::u16string_view::npos ? units.size() : nul),
        "Utf16Length");
  Check(Utf16View(copy.get()).size() == Utf16Length(copy.get()), "Utf16View");
}

void CheckSplitEndpoint(std::u16string_view units) {
  const auto [address, port] = SplitEndpoint(units);
  if (units == u"::") {
    Check(address == u"::" && port.empty(), "\"::\" alone is an address");
  } else if (units.find(u':') == std::u16string_view::npos) {
    Check(address.empty() && port.empty(), "no colon, no parts");
  } else {
    Check(address + u":" + port == units, "the parts put back give the endpoint");
    Check(port.find(u':') == std::u16string::npos, "the port follows the last colon");
  }
}

bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

void CheckFileNamePart(std::string_view path) {
  const std::string_view name = FileNamePart(path);
  Check(name.size() <= path.size() && path.substr(path.size() - name.size()) == name,
        "the name is a tail of the path");
  Check(name.data() == path.data() + (path.size() - name.size()), "the name points into the path");
  const std::size_t start = path.size() - name.size();
  if (start > 0) {
    Check(IsSeparator(path[start - 1]), "the name follows a separator");
    Check(!name.empty() && name[0] != '\\' && name[0] != '/', "the name starts with no slash");
  }
  // No later separator could have started the name.
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (IsSeparator(name[i])) Check(name[i + 1] == '\\' || name[i + 1] == '/', "the last separator");
  }
}

void CheckParseDnsLog(std::u16string_view units) {
  const DnsLogParts parts = ParseDnsLog(units);
  static constexpr std::u16string_view kMarker = u"LPCDNS|";
  const bool marked = units.substr(0, kMarker.size()) == kMarker;
  const bool second_bar = marked && units.find(u'|', kMarker.size()) != std::u16string_view::npos;
  Check(parts.recognised == second_bar, "recognised: marker and a second bar");
  if (!parts.recognised) {
    Check(parts.type.empty() && parts.host.empty(), "nothing from an unrecognised text");
    return;
  }
  Check(parts.type.find(u'|') == std::u16string::npos, "the type ends at the bar");
  Check(parts.host.empty() || parts.host.back() != u'.', "no trailing dot");
  const std::u16string head = std::u16string(kMarker) + parts.type + u"|" + parts.host;
  Check(units.substr(0, head.size()) == head, "the parts put back give the text");
  for (const char16_t c : units.substr(head.size())) Check(c == u'.', "only dots were removed");
  Check(HostDigest(parts.host).size() == 32, "the digest is 32 digits");
}

void CheckBracketsAndPatterns(std::u16string_view units) {
  const std::u16string stripped = StripBrackets(units);
  Check(stripped.size() <= units.size(), "stripping never grows");
  Check(stripped.find(u']') == std::u16string::npos, "stripped text ends before a ']'");
  if (units.find(u'[') == std::u16string_view::npos && units.find(u']') == std::u16string_view::npos) {
    Check(stripped == units, "nothing to strip");
  } else if (!stripped.empty()) {
    Check(units.find(stripped) != std::u16string_view::npos, "a piece of the text");
  }

  // The text up to the first newline is the pattern, the rest the host.
  const std::size_t newline = units.find(u'\n');
  const std::u16string_view pattern = units.substr(0, newline);
  const std::u16string_view host =
      newline == std::u16string_view::npos ? std::u16string_view() : units.substr(newline + 1);
  Check(MatchPattern(host, host), "a host matches itself");
  const bool matches = MatchPattern(host, pattern);
  const WhitelistList one{{std::u16string(pattern), PortSet{u"*"}}};
  Check((FindWildcardEntry(one, host) != nullptr) == matches, "the lookup agrees with the pattern");
  for (std::size_t dot = host.find(u'.'); dot != std::u16string_view::npos;
       dot = host.find(u'.', dot + 1)) {
    Check(MatchPattern(host, u"*" + std::u16string(host.substr(dot))), "every dotted suffix matches");
  }

  const std::u16string_view trimmed = TrimWhiteSpace(units);
  Check(TrimWhiteSpace(trimmed) == trimmed, "trimming is idempotent");
  Check(IsWildcardText(units) == (!trimmed.empty() && trimmed[0] == u'*'), "wildcard texts");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  CheckConversions(bytes, units);
  CheckSplitEndpoint(units);
  CheckSplitEndpoint(Utf8ToUtf16(bytes));
  CheckFileNamePart(bytes);
  CheckFileNamePart(Utf16ToUtf8(units));
  CheckParseDnsLog(units);
  CheckParseDnsLog(Utf8ToUtf16(bytes));
  CheckBracketsAndPatterns(units);
  CheckBracketsAndPatterns(Utf8ToUtf16(bytes));
  return 0;
}
