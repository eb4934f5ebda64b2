#include "whitelist/whitelist_load.h"

#include <json/value.h>

#include <cwctype>

#include "env/diagnostic_log.h"
#include "whitelist/parse_address.h"
#include "whitelist/whitelist_entries.h"
#include "whitelist/whitelist_file.h"

namespace halden {

int ReadIpDnsList(WhitelistList& out, const std::u16string& path, const std::string& kind,
                  bool* read, const OpenRetry& retry, FileMd5* md5) {
  out.clear();
  if (read) *read = false;
  Json::Value root;
  const int status = ReadWhitelistFile(path, root, retry, md5);
  if (status != kWhitelistOk) {
    Logger().Log(kLogError, u"CNetActionColletction::_ReadIpDnsList Read Dat Error:%s %d", path,
                 status);
    return 1;
  }
  if (!root.isObject()) {
    Logger().Log(kLogError, u"CNetActionColletction::_ReadIpDnsList Wrong Json Value");
    return 1;
  }
  ExtractList(root, kind, out);
  if (read) *read = true;
  return 1;
}

IpTextKind ClassifyIpText(std::u16string_view text) {
  if (text.find(u'.') != std::u16string_view::npos) return IpTextKind::kIpv4;
  if (text.find(u':') != std::u16string_view::npos) return IpTextKind::kIpv6;
  return IpTextKind::kNeither;
}

void ApplyIpList(const WhitelistList& list, IpMaps& maps) {
  maps.v4.clear();
  maps.v6.clear();
  for (const auto& [text, ports] : list) {
    switch (ClassifyIpText(text)) {
      case IpTextKind::kIpv4:
        if (ParseAddress(kAddressFamilyIpv4, text)) maps.v4.emplace(text, ports);
        break;
      case IpTextKind::kIpv6:
        // emplace keeps an address already there: the text that sorts first wins.
        if (const auto address = ParseAddress(kAddressFamilyIpv6, text)) {
          maps.v6.emplace(address->AsIpv6(), ports);
        }
        break;
      case IpTextKind::kNeither:
        break;
    }
  }
}

std::u16string_view TrimWhiteSpace(std::u16string_view text) {
  const auto space = [](char16_t c) { return std::iswspace(static_cast<std::wint_t>(c)) != 0; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && space(text[begin])) ++begin;
  while (end > begin && space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool IsWildcardText(std::u16string_view text) {
  const std::u16string_view trimmed = TrimWhiteSpace(text);
  return !trimmed.empty() && trimmed.front() == u'*';
}

void ApplyDomainList(const WhitelistList& list, DomainMaps& maps) {
  maps.exact.clear();
  maps.wildcard.clear();
  for (const auto& [text, ports] : list) {
    (IsWildcardText(text) ? maps.wildcard : maps.exact).emplace(text, ports);
  }
}

}  // namespace halden
