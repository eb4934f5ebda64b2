#include "env/identity.h"

#include <limits>

#include "env/diagnostic_log.h"

namespace halden {

namespace {

constexpr std::uint32_t kAccountNameCapacity = 256;

char16_t FoldAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool IsDecimalDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The digits at the start of text; none gives 0, too many saturate.
std::uint32_t LeadingDecimal(std::u16string_view text) {
  std::uint32_t value = 0;
  for (char16_t c : text) {
    if (!IsDecimalDigit(c)) break;
    const std::uint32_t digit = static_cast<std::uint32_t>(c - u'0');
    if (value > (std::numeric_limits<std::uint32_t>::max() - digit) / 10) {
      return std::numeric_limits<std::uint32_t>::max();
    }
    value = value * 10 + digit;
  }
  return value;
}

// "6.1": one digit for the major, the number from the third character for the minor.
void ReadRegistryVersion(std::u16string_view text, OsVersionInfo& version) {
  version.major = (!text.empty() && IsDecimalDigit(text[0])) ? static_cast<std::uint32_t>(text[0] - u'0') : 0;
  version.minor = text.size() > 2 ? LeadingDecimal(text.substr(2)) : 0;
  version.platform_id = kPlatformWin32Nt;
}

bool IsOlderThan(const OsVersionInfo& version, std::uint32_t major, std::uint32_t minor) {
  return version.major < major || (version.major == major && version.minor < minor);
}

}  // namespace

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool GetOsVersion(IIdentitySystem& system, OsVersionInfo& version) {
  if (!system.VersionEx(version)) {
    std::u16string text;
    if (system.RegistryCurrentVersion(text)) {
      ReadRegistryVersion(text, version);
    } else {
      const std::uint32_t basic = system.BasicVersion();
      version.major = basic & 0xFFu;
      version.minor = (basic >> 8) & 0xFFu;
      version.platform_id = version.major > 4 ? kPlatformWin32Nt : kPlatformWin32Windows;
    }
  }

  // From 8.1 on the version query reports 6.2 to modules without a
  // compatibility manifest; RtlGetVersion does not pretend.
  if (!IsOlderThan(version, 6, 2)) {
    std::int32_t status = -1;
    OsVersionInfo real;
    if (system.RtlVersion(status, real) && status == 0) version = real;
  }
  return true;
}

bool GetLogUserXPLater(IIdentitySystem& system, std::u16string& user) {
  std::u16string name;
  std::uint32_t error = 0;
  const bool found = system.CurrentSessionUserName(name, error);
  if (found) user = name;
  Logger().Log(kLogDebug, u"GetLogUserXPLater, username: %s, GLE: %d", user,
               static_cast<std::int32_t>(error));
  return found;
}

bool GetExplorerUser(IIdentitySystem& system, std::u16string& user) {
  std::vector<ProcessEntry> processes;
  if (!system.ProcessSnapshot(processes)) return false;
  for (const ProcessEntry& process : processes) {
    if (!EqualsIgnoringAsciiCase(process.exe_name, u"explorer.exe")) continue;
    // Only the first shell counts: with several users logged on none is preferred.
    std::u16string account;
    if (!system.ProcessAccountName(process.pid, account)) return false;
    user = account;
    return true;
  }
  return false;
}

std::u16string GetUserName(IIdentitySystem& system) {
  char16_t buffer[kAccountNameCapacity] = {};
  std::uint32_t size = kAccountNameCapacity;
  if (!system.ThreadAccountName(buffer, size)) return std::u16string();
  std::u16string_view name(buffer, kAccountNameCapacity);
  name = name.substr(0, name.find(u'\0'));

  // The name stays UTF-16: a code-page round trip would turn letters that the
  // thread's code page lacks into '?' in every record.
  std::u16string user(name);
  if (!EqualsIgnoringAsciiCase(user, u"system")) return user;

  // A service: the thread's account says nothing about the person at the machine.
  OsVersionInfo version;
  GetOsVersion(system, version);
  if (IsOlderThan(version, 5, 1)) {
    GetExplorerUser(system, user);
  } else if (!GetLogUserXPLater(system, user) || user.empty()) {
    GetExplorerUser(system, user);
  }
  return user;
}

}  // namespace halden
