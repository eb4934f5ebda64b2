#include "records/record_text.h"

#include <array>
#include <cstring>

#include "common/md5.h"
#include "common/text.h"
#include "env/diagnostic_log.h"

namespace halden {

namespace {

// Unsigned: the fields of a local time are never negative, and a signed
// division takes a correction of its sign on every call.
char* TwoDigits(char* p, int value) {
  const auto v = static_cast<unsigned>(value);
  *p++ = static_cast<char>('0' + (v / 10) % 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

template <class Char>
std::basic_string_view<Char> FileNamePartOf(std::basic_string_view<Char> path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const Char c = path[i];
    if ((c == '\\' || c == '/' || c == ':') && path[i + 1] != '\\' && path[i + 1] != '/') {
      start = i + 1;
    }
  }
  return path.substr(start);
}

}  // namespace

std::string LogTimeText(const IClock& clock) {
  char text[kLogTimeTextSize + 1];
  WriteLogTimeText(clock, text);
  return std::string(text, kLogTimeTextSize);
}

void WriteLogTimeText(const IClock& clock, char (&out)[kLogTimeTextSize + 1]) {
  const LocalTime t = clock.Now();
  char* p = out;
  p = TwoDigits(p, t.year / 100);
  p = TwoDigits(p, t.year % 100);
  *p++ = '-';
  p = TwoDigits(p, t.month);
  *p++ = '-';
  p = TwoDigits(p, t.day);
  *p++ = ' ';
  p = TwoDigits(p, t.hour);
  *p++ = ':';
  p = TwoDigits(p, t.minute);
  *p++ = ':';
  p = TwoDigits(p, t.second);
  *p = '\0';
}

std::size_t WriteDecimal(std::uint32_t value, char (&out)[12]) {
  // The count of digits first, so that they go straight to their places.
  std::size_t n = 1;
  for (std::uint32_t rest = value; rest >= 10; rest /= 10) ++n;
  out[n] = '\0';
  char* p = out + n;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return n;
}

std::string_view FileNamePart(std::string_view path) { return FileNamePartOf(path); }

std::u16string_view FileNamePart(std::u16string_view path) { return FileNamePartOf(path); }

std::pair<std::u16string, std::u16string> SplitEndpoint(std::u16string_view endpoint) {
  const auto parts = SplitEndpointView(endpoint);
  return {std::u16string(parts.first), std::u16string(parts.second)};
}

std::pair<std::u16string_view, std::u16string_view> SplitEndpointView(std::u16string_view endpoint) {
  if (endpoint == u"::") return {endpoint, std::u16string_view()};
  const std::size_t colon = endpoint.rfind(u':');
  if (colon == std::u16string_view::npos) {
    Logger().Log(kLogTrace, u"不识别的地址格式[%s]", endpoint);
    return {};
  }
  return {endpoint.substr(0, colon), endpoint.substr(colon + 1)};
}

DnsLogParts ParseDnsLog(std::u16string_view text) {
  const DnsLogViews views = ParseDnsLogView(text);
  DnsLogParts parts;
  parts.recognised = views.recognised;
  parts.type.assign(views.type);
  parts.host.assign(views.host);
  return parts;
}

DnsLogViews ParseDnsLogView(std::u16string_view text) {
  static constexpr char16_t kMarker[] = u"LPCDNS|";
  constexpr std::size_t kMarkerUnits = sizeof kMarker / sizeof kMarker[0] - 1;
  DnsLogViews parts;
  // Every DNS action that gets past its switch is parsed, the dropped ones
  // too: the marker is compared as bytes, the bar found by a plain loop.
  if (text.size() < kMarkerUnits || std::memcmp(text.data(), kMarker, sizeof kMarker - sizeof kMarker[0]) != 0) {
    return parts;
  }
  const char16_t* const begin = text.data();
  const char16_t* const end = begin + text.size();
  const char16_t* bar = begin + kMarkerUnits;
  while (bar != end && *bar != u'|') ++bar;
  if (bar == end) return parts;
  parts.type = std::u16string_view(begin + kMarkerUnits, static_cast<std::size_t>(bar - begin) - kMarkerUnits);
  std::u16string_view host(bar + 1, static_cast<std::size_t>(end - bar - 1));
  while (!host.empty() && host.back() == u'.') host.remove_suffix(1);
  parts.host = host;
  parts.recognised = true;
  return parts;
}

std::string HostDigest(std::u16string_view host) { return Md5HexUpper(Utf16ToUtf8(host)); }

void WriteHostDigest(std::u16string_view host, char (&out)[33]) {
  // A host of up to this many units converts on the stack (3 bytes per unit
  // at most; a surrogate pair takes 4 bytes for 2 units).
  constexpr std::size_t kStackUnits = 512;
  std::array<std::uint8_t, 16> digest;
  if (host.size() <= kStackUnits) {
    char utf8[kStackUnits * 3];
    digest = Md5(utf8, Utf16ToUtf8Into(host, utf8));
  } else {
    const std::string utf8 = Utf16ToUtf8(host);
    digest = Md5(utf8.data(), utf8.size());
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  out[32] = '\0';
}

}  // namespace halden
