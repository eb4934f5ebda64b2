#pragma once
// Every name and number that the plug-in shares with the agent and its other
// components. The product, the doubles of the agent's modules, the tests, the
// benchmarks and the simulator all take them from here; changing one changes
// what the plug-in speaks to a real agent.
#include <cstdint>

namespace halden::agent {

// HKLM key whose "Path" value names the agent's installation directory.
constexpr char16_t kAppPathsKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Haldensafe.exe";
constexpr char16_t kAppPathsValue[] = u"Path";
// A directory is the agent's only when this file in it passes the trust check.
constexpr char16_t kMarkerFile[] = u"safelive.dll";

// Below the installation directory.
constexpr char16_t kFrameworkModule[] = u"ASCore.dll";
constexpr char16_t kGuidModule[] = u"EntClient\\ProGuidMgr.dll";
constexpr char16_t kWhitelistFile[] = u"EntClient\\WhiteIpDns.dat";

// The companions' exports, by name (their ordinals are 1).
constexpr char kFrameworkInitExport[] = "InitASFramework";
constexpr char kGuidQueryExport[] = "QueryGuidData";

// The plug-in's own exports and their ordinals.
constexpr char kNotifyExport[] = "VistrelNotify";
constexpr std::uint16_t kNotifyOrdinal = 1;
constexpr char kOldLogExport[] = "IsNeedWriteOldNetLog";
constexpr std::uint16_t kOldLogOrdinal = 2;

// The configuration block: word 0 switches socket logging, word 1 DNS logging.
constexpr char16_t kSharedBlockName[] = u"Global\\SHARE_{82EC62E7-5AD5-443f-BF17-6A3F5A563271}";
constexpr std::uint32_t kSharedBlockSize = 64;
constexpr int kSocketSwitchWord = 0;
constexpr int kDnsSwitchWord = 1;

// Set by the whitelist's writer after it has replaced the IP or the domain list.
constexpr char16_t kIpChangeEvent[] = u"Global\\CHANGE_EVENT_{C0D735A9-00E2-4911-92E3-825F77D429DE}_IPDNS_ip";
constexpr char16_t kDomainChangeEvent[] =
    u"Global\\CHANGE_EVENT_{C0D735A9-00E2-4911-92E3-825F77D429DE}_IPDNS_domain";

// Below the common application-data folder:
// "HaldenCorvane6\HaldenEntNetLogPlugin-<host exe>.log".
constexpr char16_t kLogDirectory[] = u"HaldenCorvane6";
constexpr char16_t kLogFilePrefix[] = u"HaldenEntNetLogPlugin-";
constexpr char16_t kLogFileSuffix[] = u".log";

}  // namespace halden::agent
