#include "records/log_text.h"

#include "common/md5.h"
#include "common/text.h"
#include "env/diag_log.h"

namespace halden {

namespace {

void AppendTwoDigits(std::string& out, int value) {
  out.push_back(static_cast<char>('0' + (value / 10) % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

std::string LogTimeText(const IClock& clock) {
  const LocalTime t = clock.Now();
  std::string out;
  out.reserve(19);
  AppendTwoDigits(out, t.year / 100);
  AppendTwoDigits(out, t.year % 100);
  out.push_back('-');
  AppendTwoDigits(out, t.month);
  out.push_back('-');
  AppendTwoDigits(out, t.day);
  out.push_back(' ');
  AppendTwoDigits(out, t.hour);
  out.push_back(':');
  AppendTwoDigits(out, t.minute);
  out.push_back(':');
  AppendTwoDigits(out, t.second);
  return out;
}

std::string_view FileNamePart(std::string_view path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const char c = path[i];
    if ((c == '\\' || c == '/' || c == ':') && path[i + 1] != '\\' && path[i + 1] != '/') {
      start = i + 1;
    }
  }
  return path.substr(start);
}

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
  static constexpr std::u16string_view kMarker = u"LPCDNS|";
  DnsLogParts parts;
  if (text.empty() || text.substr(0, kMarker.size()) != kMarker) return parts;
  const std::size_t bar = text.find(u'|', kMarker.size());
  if (bar == std::u16string_view::npos) return parts;
  parts.type.assign(text.substr(kMarker.size(), bar - kMarker.size()));
  std::u16string_view host = text.substr(bar + 1);
  while (!host.empty() && host.back() == u'.') host.remove_suffix(1);
  parts.host.assign(host);
  parts.recognised = true;
  return parts;
}

std::string HostDigest(std::u16string_view host) { return Md5HexUpper(Utf16ToUtf8(host)); }

}  // namespace halden
