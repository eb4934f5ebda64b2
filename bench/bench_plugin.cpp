// Timing of the plug-in end to end: the real DLL, loaded into this process
// the way the agent loads it, with a framework that accepts items and drops
// them and a GUID module that answers at once. Each case is timed in batches
// against what it is compared with, in the same run, and reported as the
// median over the repetitions. The limit and the frugal jsoncpp path
// (floors.h) run in this process over the same records, with the same kind
// of lock, the system clock and the same GUID module's export.
//
// usage: bench_plugin [--reps N] [--batch-ms MS] [--tests-doubles]
//   --tests-doubles  installs the tests' recording doubles (with recording
//                    off) instead of the bench's own, to see what they cost.
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_install_win.h"
#include "agent/plugin_module_win.h"
#include "agent/record_builder.h"
#include "bench_table.h"
#include "common/agent_contract.h"
#include "common/text.h"
#include "common/win32.h"
#include "env/action_statistics.h"
#include "env/diagnostic_log_win.h"
#include "env/identity_win.h"
#include "floors.h"
#include "heap_imports_win.h"
#include "trust/trust_win.h"
#include "whitelist/whitelist_lists.h"
#include "records/action_records.h"
#include "threading/locker_cs_win.h"
#include "whitelist/whitelist_load.h"

namespace halden::bench {
namespace {

using testing::AgentInstall;
using testing::DnsAction;
using testing::LoadedPlugin;
using testing::SocketAction;
using testing::TextStore;

struct Options {
  int reps = 7;
  double batch_ms = 30;
  bool tests_doubles = false;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reps" && i + 1 < argc) {
      options.reps = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--batch-ms" && i + 1 < argc) {
      options.batch_ms = std::max(1.0, std::atof(argv[++i]));
    } else if (arg == "--tests-doubles") {
      options.tests_doubles = true;
    } else {
      std::fprintf(stderr, "usage: bench_plugin [--reps N] [--batch-ms MS] [--tests-doubles]\n");
      std::exit(2);
    }
  }
  return options;
}

// Defeats the optimiser: the floors' texts must be made, not skipped.
std::atomic<std::size_t> g_sink{0};

std::u16string ThisUser() {
  wchar_t name[256];
  DWORD size = 256;
  if (!GetUserNameW(name, &size)) return std::u16string();
  return std::u16string(AsUtf16(name));
}

// The GUID module's export, found in the module the plug-in loaded.
QueryGuidDataFn g_query_guid = nullptr;

std::size_t ModuleGuidInto(std::u16string_view path, std::uint32_t pid, char16_t (&out)[kGuidReplyUnits]) {
  GuidRequest request;
  FillGuidRequest(request, pid, path);
  if (g_query_guid == nullptr || g_query_guid(&request, out) == 0) {
    out[0] = u'\0';
    return 0;
  }
  const std::size_t n = GuidReplyLength(out);
  out[n] = u'\0';
  return n;
}

// The machine's load averages (1, 5, 15 minutes) as Linux reports them,
// through Wine's Z: drive.
std::string LoadAverage() {
  FILE* file = std::fopen("Z:\\proc\\loadavg", "r");
  if (!file) return "load unknown";
  double one = 0, five = 0, fifteen = 0;
  const int got = std::fscanf(file, "%lf %lf %lf", &one, &five, &fifteen);
  std::fclose(file);
  if (got != 3) return "load unknown";
  char text[64];
  std::snprintf(text, sizeof text, "load %.2f %.2f %.2f", one, five, fifteen);
  return text;
}

// Writes over a buffer larger than the caches, so that the next action
// finds none of its code or data there.
class CacheEvictor {
 public:
  CacheEvictor() : bytes_(std::size_t(64) << 20) {}
  void Evict() {
    for (std::size_t i = 0; i < bytes_.size(); i += 64) bytes_[i] = static_cast<char>(bytes_[i] + 1);
    g_sink += static_cast<unsigned char>(bytes_[bytes_.size() / 2]);
  }

 private:
  std::vector<char> bytes_;
};

// Median nanoseconds of single actions, each after the caches were evicted.
template <class Action>
double TimeCold(CacheEvictor& evictor, int samples, Action&& action) {
  std::vector<double> ns;
  for (int i = 0; i < samples; ++i) {
    evictor.Evict();
    ns.push_back(TimeBatch(1, action));
  }
  return Median(ns);
}

// The bench framework's count of submitted items; -1 with the tests' double.
class SubmittedCounter {
 public:
  explicit SubmittedCounter(const std::u16string& module_path) {
    HMODULE module = GetModuleHandleW(AsWide(module_path));
    if (module) {
      count_ = reinterpret_cast<decltype(count_)>(
          reinterpret_cast<void*>(GetProcAddress(module, "SubmittedItems")));
    }
  }
  long Get() const { return count_ ? count_() : -1; }
  bool available() const { return count_ != nullptr; }

 private:
  std::int32_t(__stdcall* count_)() = nullptr;
};

std::uint64_t FileSize(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(AsWide(path), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

unsigned ThreadCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return std::clamp<unsigned>(info.dwNumberOfProcessors, 1, 16);
}


// The first action of a freshly loaded plug-in (it initialises: the user,
// the whitelist, the watcher, the trust checks and loads of the companion
// modules) against the sum of those parts, each timed alone through the same
// product functions. The DLL is loaded and unloaded for each sample; the
// companion modules stay loaded after the first, as they do in the agent.
void FirstActionRow(AgentInstall& install, const SocketRecord& record, int samples) {
  std::vector<double> first_ns, user_ns, whitelist_ns, trust_ns;
  for (int i = 0; i < samples; ++i) {
    testing::PluginModule module;
    if (module.Load(test_paths::kPluginDll) != 0) {
      Check(false, "the plug-in loads for its first action");
      return;
    }
    const auto start = Clock::now();
    Check(module.Notify(&record) == 1, "the first action is handled");
    first_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    Check(module.Unload(), "the plug-in unloads after its first action");
  }
  const std::u16string whitelist = install.whitelist_path();
  const std::u16string modules[] = {install.Path(agent::kMarkerFile), install.Path(agent::kFrameworkModule),
                                    install.Path(agent::kGuidModule)};
  for (int i = 0; i < samples; ++i) {
    std::u16string user;
    user_ns.push_back(TimeBatch(1, [&] { user = GetUserName(); }));
    Check(!user.empty(), "the user is found");
    whitelist_ns.push_back(TimeBatch(1, [&] {
      IpMaps ip;
      DomainMaps domains;
      WhitelistList ip_list, domain_list;
      bool ip_read = false, domain_read = false;
      ReadIpDnsList(ip_list, whitelist, "ip", &ip_read);
      ReadIpDnsList(domain_list, whitelist, "domain", &domain_read);
      Check(ip_read && domain_read && !ip_list.empty() && !domain_list.empty(), "the whitelist loads");
      ApplyIpList(ip_list, ip);
      ApplyDomainList(domain_list, domains);
    }));
    trust_ns.push_back(TimeBatch(1, [&] {
      for (const std::u16string& m : modules) Check(IsTrustedFile(m), "each companion module is trusted");
    }));
  }
  const double parts = Median(user_ns) + Median(whitelist_ns) + Median(trust_ns);
  PrintTimeRatioRow("first action of a fresh plug-in (initialisation, " + std::to_string(samples) + " loads)",
                    Median(first_ns),
                    "its parts alone: user " + FormatTime(Median(user_ns)) + " + whitelist load " +
                        FormatTime(Median(whitelist_ns)) + " + 3 trust checks " + FormatTime(Median(trust_ns)),
                    parts, 2, "at most 2 x");
}

// Heap calls per action inside the DLL (its own msvcrt and heap imports) and
// in the whole process (msvcrt's heap imports), over `count` actions after
// the timed cases; the control must show calls, or the hooks count nothing.
struct HeapCase {
  std::string name;
  std::function<void(long)> action;  // the i-th action
  bool control;
};

void HeapRows(HMODULE plugin, long count, const std::vector<HeapCase>& cases) {
  HeapImportHooks hooks;
  hooks.Install(plugin);
  Check(hooks.dll_entries > 0, "the DLL's heap imports are hooked");
  Check(hooks.process_entries > 0, "msvcrt's heap imports are hooked");
  for (const HeapCase& c : cases) {
    c.action(0);  // warm-up
    const HeapImportCounts before = HeapImportHooks::Now();
    for (long i = 1; i <= count; ++i) c.action(i);
    const HeapImportCounts after = HeapImportHooks::Now();
    const double dll = static_cast<double>(after.dll - before.dll) / count;
    const double process = static_cast<double>(after.process - before.process) / count;
    const bool met = c.control ? dll > 0 && process > 0 : dll == 0 && process == 0;
    if (c.control) Check(met, "the control shows heap calls through both hooks");
    PrintRow("Wine: heap calls per " + c.name + " (" + std::to_string(hooks.dll_entries) + " DLL imports, " +
                 std::to_string(hooks.process_entries) + " msvcrt imports hooked)",
             Format("inside the DLL %.2f", dll) + Format(", whole process %.2f", process),
             Format("over %.0f actions", static_cast<double>(count)), "-",
             c.control ? "more than 0 (control)" : "0", met);
  }
}

// Reported DNS actions whose host grows, through the DLL, under the loaded
// list (a wildcard that fails the host) and then under a list of one exact
// entry: what one action costs per unit of host.
void HostLengthRows(const Options& options, const AgentInstall& install, LoadedPlugin::NotifyFn notify,
                    const SubmittedCounter& submitted) {
  TextStore store;
  std::vector<DnsRecord> records;
  for (const std::size_t units : kHostLengths) {
    DnsAction action;
    action.dns_log = u"LPCDNS|A|" + DottedHost(units);
    records.push_back(action.Build(store));
  }
  DnsAction probe_action;
  probe_action.dns_log = u"LPCDNS|A|reload.probe.example";
  const DnsRecord probe = probe_action.Build(store);
  for (const bool wildcard : {true, false}) {
    if (!wildcard) {
      if (!submitted.available()) {
        std::fprintf(stderr, "bench: no exact-only host rows: the tests' doubles count no submissions, so the "
                             "new list cannot be seen in force\n");
        break;
      }
      // The new list is in force once the probe host, listed only there, is dropped.
      Check(install.WriteWhitelist(R"({"internet_domain": {"white_list": [{"domain": "reload.probe.example"}]}})"),
            "exact-only whitelist written");
      install.SignalDomainChange();
      bool reloaded = false;
      for (int i = 0; i < 500 && !reloaded; ++i) {
        const long before = submitted.Get();
        notify(0, &probe);
        reloaded = submitted.Get() == before;
        if (!reloaded) Sleep(20);
      }
      Check(reloaded, "the exact-only list is in force");
    }
    std::vector<double> per_action;
    for (const DnsRecord& record : records) {
      const auto act = [&] { notify(0, &record); };
      const long batch = CalibrateBatch(act, options.batch_ms);
      std::vector<double> ns;
      for (int rep = 0; rep < options.reps; ++rep) {
        const long before = submitted.Get();
        ns.push_back(TimeBatch(batch, act));
        if (submitted.available()) Check(submitted.Get() - before == batch, "long-host DNS actions reported");
      }
      per_action.push_back(Median(ns));
    }
    PrintHostLengthRows(std::string("DNS action reported, ") +
                            (wildcard ? "wildcard entry in the list" : "exact entry only"),
                        per_action);
  }
}

int Run(const Options& options) {
  // The tests' doubles record nothing here: recording would be part of the figures.
  AgentInstall install(options.tests_doubles ? u"ASCore_trusted.dll" : u"ASCore_bench_drop.dll",
                       options.tests_doubles ? u"ProGuidMgr_trusted.dll" : u"ProGuidMgr_bench_at_once.dll",
                       testing::Recording::kNothing);
  if (!install.ok()) return 1;
  // One IP entry and one wildcard, so that the reported actions pass through
  // a whitelist test that fails, as they do on an agent with a whitelist.
  if (!install.WriteWhitelist(R"({
    "internet_ip": {"white_list": [{"ip": "10.0.0.9", "port": "443"}]},
    "internet_domain": {"white_list": [{"domain": "*.listed.example"}]}
  })")) {
    std::fprintf(stderr, "bench: cannot write the whitelist\n");
    return 1;
  }

  TextStore store;
  SocketAction reported_socket;
  reported_socket.remote = u"10.0.0.9:444";  // listed address, port not allowed
  const SocketRecord socket_record = reported_socket.Build(store);
  const SocketRecord listed_record = SocketAction{}.Build(store);  // 10.0.0.9:443
  const DnsRecord dns_record = DnsAction{}.Build(store);
  DnsAction listed_dns_action;
  listed_dns_action.dns_log = u"LPCDNS|A|mail.listed.example.";
  const DnsRecord listed_dns_record = listed_dns_action.Build(store);
  SocketAction unknown_action;
  unknown_action.size = 12;  // neither kind: one ERROR line
  const SocketRecord unknown_record = unknown_action.Build(store);
  // Long process paths; the file name stays short, so the path's length is
  // what grows.
  std::vector<SocketRecord> long_records;
  for (const std::size_t units : kLongPathUnits) {
    SocketAction action = reported_socket;
    action.path = u"C:\\" + std::u16string(units - 11, u'd') + u"\\app.exe";
    long_records.push_back(action.Build(store));
  }

  // The world of the limit and the frugal path: the plug-in's whitelist lists,
  // the product's lock class, the system clock, the same user.
  JxLockerCSEx floor_cache_lock;
  WhitelistLists floor_lists(floor_cache_lock);
  LoadBenchWhitelist(floor_lists);
  const std::u16string user = ThisUser();
  FloorContext floor{floor_lists, user, SystemClock(), &ModuleGuidInto};
  std::vector<char> limit_buffer(LimitBufferBytes(40000));

  // Before the plug-in is loaded for the rest: each sample needs a fresh load.
  FirstActionRow(install, socket_record, 9);

  LoadedPlugin plugin;
  // Called straight through the export in the timed loops, as the agent calls it.
  const auto notify = plugin.notify();
  if (!notify) return 1;
  // The first action initialises the plug-in, loads the whitelist and binds
  // the framework and the GUID module: not part of any case.
  Check(notify(0, &socket_record) == 1, "first socket action handled");
  Check(notify(0, &dns_record) == 1, "first DNS action handled");
  const SubmittedCounter submitted(install.Path(agent::kFrameworkModule));
  Check(submitted.available() || options.tests_doubles, "bench framework counts submissions");
  HMODULE guid_module = GetModuleHandleW(AsWide(install.Path(agent::kGuidModule)));
  if (guid_module) {
    g_query_guid = reinterpret_cast<QueryGuidDataFn>(
        reinterpret_cast<void*>(GetProcAddress(guid_module, agent::kGuidQueryExport)));
  }
  Check(g_query_guid != nullptr, "the limit reaches the GUID module the plug-in loaded");

  const auto socket_action = [&] { notify(0, &socket_record); };
  const auto dns_action = [&] { notify(0, &dns_record); };
  const auto listed_action = [&] { notify(0, &listed_record); };
  const auto listed_dns = [&] { notify(0, &listed_dns_record); };
  const auto unknown = [&] { notify(0, &unknown_record); };
  // Each thread of the limit writes into its own buffer.
  const auto socket_limit = [&] {
    char buffer[4096];
    if (LimitSocket(floor, socket_record, buffer) == 0) g_sink++;
  };
  const auto dns_limit = [&] {
    char buffer[4096];
    if (LimitDns(floor, dns_record, buffer) == 0) g_sink++;
  };
  const auto socket_frugal = [&] { g_sink += FrugalSocket(floor, socket_record).size(); };
  const auto dns_frugal = [&] { g_sink += FrugalDns(floor, dns_record).size(); };
  {
    // The frugal path's text has the same length (its bytes are jsoncpp's own).
    char buffer[4096];
    const std::size_t n = LimitSocket(floor, socket_record, buffer);
    Check(n > 0 && FrugalSocket(floor, socket_record).size() == n, "limit and frugal socket texts agree");
    const std::size_t m = LimitDns(floor, dns_record, buffer);
    Check(m > 0 && FrugalDns(floor, dns_record).size() == m, "limit and frugal DNS texts agree");
  }
  {
    // The product's envelopes as the framework received them, against the limit's.
    using CaptureFn = std::uint32_t(__stdcall*)(char*, std::uint32_t);
    HMODULE framework = GetModuleHandleW(AsWide(install.Path(agent::kFrameworkModule)));
    const auto capture = framework ? reinterpret_cast<CaptureFn>(reinterpret_cast<void*>(
                                         GetProcAddress(framework, "CaptureContents")))
                                   : nullptr;
    Check(capture != nullptr || options.tests_doubles, "the bench framework hands over its contents");
    if (capture) {
      std::vector<char> captured(LimitBufferBytes(40000));
      SameBytesRow("Wine", [&](const SocketRecord* s, const DnsRecord* d, std::string& out) {
        capture(captured.data(), static_cast<std::uint32_t>(captured.size()));
        notify(0, s ? static_cast<const void*>(s) : static_cast<const void*>(d));
        const std::uint32_t n = capture(nullptr, 0);
        out.assign(captured.data(), n > 0 ? n - 1 : 0);
      }, [&](const SocketRecord* s, const DnsRecord* d, std::string& out) {
        const std::size_t n = s ? LimitSocket(floor, *s, limit_buffer.data()) : LimitDns(floor, *d, limit_buffer.data());
        out.assign(limit_buffer.data(), n);
      }, socket_record, dns_record, long_records);
    }
  }

  const std::u16string log_path = DiagnosticLogPath();
  // The length of the plug-in's line, measured on its own file.
  const std::uint64_t log_before = FileSize(log_path);
  constexpr int kProbeLines = 16;
  for (int i = 0; i < kProbeLines; ++i) unknown();
  const std::uint64_t line_bytes = (FileSize(log_path) - log_before) / kProbeLines;
  Check(line_bytes > 4 && line_bytes % 2 == 0, "the unknown action writes one UTF-16 line");
  std::u16string same_line(static_cast<std::size_t>(std::max<std::uint64_t>(line_bytes / 2, 2)), u'x');
  same_line[same_line.size() - 2] = u'\r';
  same_line[same_line.size() - 1] = u'\n';
  HANDLE scratch = CreateFileW(AsWide(install.Path(u"scratch.log")), GENERIC_WRITE, FILE_SHARE_READ,
                               nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(scratch != INVALID_HANDLE_VALUE, "scratch file opened");
  const auto write_file = [&] {
    DWORD written = 0;
    WriteFile(scratch, same_line.data(), static_cast<DWORD>(same_line.size() * 2), &written, nullptr);
  };

  // The statistics' count of one action, as the DLL makes it (the same
  // code, built into this program).
  const auto count_action = [] { CountAction(Counted::kSocketReported); };

  const auto switch_off = [&] { install.SetSwitches(0, 1); };
  const auto switch_on = [&] { install.SetSwitches(1, 1); };

  const double ms = options.batch_ms;
  const long socket_batch = CalibrateBatch(socket_action, ms);
  const long socket_limit_batch = CalibrateBatch(socket_limit, ms);
  const long socket_frugal_batch = CalibrateBatch(socket_frugal, ms);
  const long dns_batch = CalibrateBatch(dns_action, ms);
  const long dns_limit_batch = CalibrateBatch(dns_limit, ms);
  const long dns_frugal_batch = CalibrateBatch(dns_frugal, ms);
  const long listed_batch = CalibrateBatch(listed_action, ms);
  const long listed_dns_batch = CalibrateBatch(listed_dns, ms);
  switch_off();
  const long off_batch = CalibrateBatch(socket_action, ms);
  switch_on();
  const long unknown_batch = CalibrateBatch(unknown, ms);
  const long write_batch = CalibrateBatch(write_file, ms);
  const long count_batch = CalibrateBatch(count_action, ms);
  std::vector<long> long_batch, long_limit_batch;
  for (const SocketRecord& r : long_records) {
    long_batch.push_back(CalibrateBatch([&] { notify(0, &r); }, ms));
    long_limit_batch.push_back(CalibrateBatch([&] { g_sink += LimitSocket(floor, r, limit_buffer.data()); }, ms));
  }

  ReportedTimes times;
  times.long_path.resize(long_records.size());
  times.long_path_limit.resize(long_records.size());
  std::vector<double> listed_ns, listed_dns_ns, off_ns, unknown_ns, write_ns, count_ns;
  for (int rep = 0; rep < options.reps; ++rep) {
    long before = submitted.Get();
    times.socket.push_back(TimeBatch(socket_batch, socket_action));
    if (submitted.available()) Check(submitted.Get() - before == socket_batch, "socket actions reported");
    times.socket_limit.push_back(TimeBatch(socket_limit_batch, socket_limit));
    times.socket_frugal.push_back(TimeBatch(socket_frugal_batch, socket_frugal));

    before = submitted.Get();
    times.dns.push_back(TimeBatch(dns_batch, dns_action));
    if (submitted.available()) Check(submitted.Get() - before == dns_batch, "DNS actions reported");
    times.dns_limit.push_back(TimeBatch(dns_limit_batch, dns_limit));
    times.dns_frugal.push_back(TimeBatch(dns_frugal_batch, dns_frugal));

    for (std::size_t k = 0; k < long_records.size(); ++k) {
      const SocketRecord& r = long_records[k];
      before = submitted.Get();
      times.long_path[k].push_back(TimeBatch(long_batch[k], [&] { notify(0, &r); }));
      if (submitted.available()) Check(submitted.Get() - before == long_batch[k], "long-path actions reported");
      times.long_path_limit[k].push_back(
          TimeBatch(long_limit_batch[k], [&] { g_sink += LimitSocket(floor, r, limit_buffer.data()); }));
    }

    before = submitted.Get();
    listed_ns.push_back(TimeBatch(listed_batch, listed_action));
    Check(submitted.Get() == before, "whitelisted socket actions dropped");
    listed_dns_ns.push_back(TimeBatch(listed_dns_batch, listed_dns));
    Check(submitted.Get() == before, "whitelisted DNS actions dropped");

    switch_off();
    before = submitted.Get();
    off_ns.push_back(TimeBatch(off_batch, socket_action));
    Check(submitted.Get() == before, "switched-off socket actions dropped");
    switch_on();

    unknown_ns.push_back(TimeBatch(unknown_batch, unknown));
    // Both files start each repetition at the same size, so neither pays for growing more.
    SetFilePointer(scratch, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(scratch);
    write_ns.push_back(TimeBatch(write_batch, write_file));
    const std::uint64_t counted = ReadStatistics()[Counted::kSocketReported];
    count_ns.push_back(TimeBatch(count_batch, count_action));
    Check(ReadStatistics()[Counted::kSocketReported] - counted == static_cast<std::uint64_t>(count_batch),
          "every count reaches the statistics");
  }

  // Cold caches: one action after 64 MiB were written over, product and limit in turn.
  CacheEvictor evictor;
  constexpr int kColdSamples = 41;
  std::vector<double> cold_ns, cold_limit_ns;
  for (int i = 0; i < kColdSamples; ++i) {
    cold_ns.push_back(TimeCold(evictor, 1, socket_action));
    cold_limit_ns.push_back(TimeCold(evictor, 1, socket_limit));
  }

  // Threads: the product's scaling against the limit's, paired per repetition.
  const unsigned threads = ThreadCount();
  struct ThreadCase {
    const char* name;
    std::function<void()> product;
    std::function<void()> limit;
    bool counted;  // reported through the plug-in: the framework counts them
    PairedThreadRows rows;
  };
  // The statistics counter's limit: an increment on the thread's own stack,
  // which shares nothing, so that its scaling is what the machine allows.
  const auto own_increment = [] {
    volatile long n = 0;
    n = n + 1;
  };
  ThreadCase thread_cases[] = {
      {"reported socket actions", socket_action, socket_limit, true, {}},
      {"reported DNS actions", dns_action, dns_limit, true, {}},
      {"statistics counts (no line shared by the threads; limit: an increment on the thread's stack)", count_action,
       own_increment, false, {}},
  };
  constexpr double kWindowMs = 200;
  // The cases take turns within each repetition, so that a busy spell of
  // the machine falls on all of them rather than on one case's every window.
  for (ThreadCase& c : thread_cases) c.rows.load_before = LoadAverage();
  for (int rep = 0; rep < options.reps; ++rep) {
    for (ThreadCase& c : thread_cases) {
      const long before = submitted.Get();
      PairedThreadRepetition(c.rows, threads, kWindowMs, rep, c.product, c.limit, &GiveBackCountingSlot);
      if (c.counted && submitted.available()) {
        // The product's windows of one thread and of the threads were reported.
        Check(submitted.Get() - before >= c.rows.product_thread_actions, "actions from threads reported");
      }
    }
  }
  for (ThreadCase& c : thread_cases) c.rows.load_after = LoadAverage();
  CloseHandle(scratch);

  const double socket = Median(times.socket);
  const double dns = Median(times.dns);
  PrintReportedRows("", times);
  PrintTimeRatioRow("socket action reported, cold caches (64 MiB written over before each)", Median(cold_ns),
                    "limit, cold caches", Median(cold_limit_ns), -1, "- (reference)");
  PrintTimeRatioRow("socket action whitelisted and dropped", Median(listed_ns), "reported socket action",
                    socket, 0.05, "at most 5 %");
  PrintTimeRatioRow("DNS action whitelisted and dropped (host under a listed wildcard)", Median(listed_dns_ns),
                    "reported DNS action", dns, 0.05, "at most 5 %");
  PrintTimeRatioRow("action whose switch is off", Median(off_ns), "reported socket action", socket, 0.01,
                    "at most 1 %");
  PrintTimeRatioRow("counting one action for the statistics line (its slot's counter)", Median(count_ns),
                    "reported socket action", socket, 0.01, "at most 1 %");
  for (const ThreadCase& c : thread_cases) PrintPairedThreadRow(c.name, threads, c.rows, 0.95);
  PrintTimeRatioRow("one diagnostic line written (" + std::to_string(line_bytes) + " bytes)",
                    Median(unknown_ns), "one WriteFile of the same bytes", Median(write_ns), 1.5,
                    "at most 1.5 x");

  // Near the end: the hooks stay in the import tables for the rest of the
  // process (they count, and cost, only where the heap is called), and the
  // control needs the listed wildcard, which the host-length rows replace.
  {
    constexpr long kHeapActions = 2000;
    // New hosts under the listed wildcard: each is cached, which allocates.
    std::vector<DnsRecord> new_hosts;
    for (long i = 0; i <= kHeapActions; ++i) {
      DnsAction action;
      action.dns_log = u"LPCDNS|A|h" + AsciiToUtf16(std::to_string(i)) + u".listed.example.";
      new_hosts.push_back(action.Build(store));
    }
    const SocketRecord& longest = long_records.back();
    HeapRows(plugin.handle(), kHeapActions,
             {{"socket action reported", [&](long) { notify(0, &socket_record); }, false},
              {"DNS action reported", [&](long) { notify(0, &dns_record); }, false},
              {"socket action reported, process path of 32000 units", [&](long) { notify(0, &longest); }, false},
              {"socket action whitelisted and dropped", [&](long) { notify(0, &listed_record); }, false},
              {"DNS action whitelisted and dropped", [&](long) { notify(0, &listed_dns_record); }, false},
              {"(control) DNS action of a new host under a listed wildcard, dropped and cached",
               [&](long i) { notify(0, &new_hosts[static_cast<std::size_t>(i)]); }, true}});
  }
  // Last: it replaces the domain list.
  HostLengthRows(options, install, notify, submitted);

  std::fprintf(stderr,
               "bench_plugin: %d repetitions; batches: socket %ld, limit %ld, frugal %ld, DNS %ld, limit %ld, "
               "frugal %ld, whitelisted %ld, DNS whitelisted %ld, switched off %ld, log line %ld, WriteFile %ld; "
               "%d cold samples; %u threads%s\n",
               options.reps, socket_batch, socket_limit_batch, socket_frugal_batch, dns_batch, dns_limit_batch,
               dns_frugal_batch, listed_batch, listed_dns_batch, off_batch, unknown_batch, write_batch, kColdSamples, threads,
               options.tests_doubles ? "; the tests' doubles" : "");
  return CheckFailed() ? 1 : 0;
}

}  // namespace
}  // namespace halden::bench

int main(int argc, char** argv) {
  return halden::bench::Run(halden::bench::ParseOptions(argc, argv));
}
