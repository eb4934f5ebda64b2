// Timing of the plug-in end to end: the real DLL, loaded into this process
// the way the agent loads it, with a framework that accepts items and drops
// them and a GUID module that answers at once. Each case is timed in batches
// against what it is compared with, in the same run, and reported as the
// median over the repetitions.
//
// usage: bench_plugin [--reps N] [--batch-ms MS] [--tests-doubles]
//   --tests-doubles  installs the tests' recording doubles (with recording
//                    off) instead of the bench's own, to see what they cost.
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_table.h"
#include "common/text.h"
#include "common/win32.h"
#include "env/diag_log_win.h"
#include "floors.h"
#include "plugin_install.h"
#include "records/action_records.h"
#include "support/record_builder.h"

namespace halden::bench {
namespace {

using testing::DnsAction;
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

std::string ThisUser() {
  wchar_t name[256];
  DWORD size = 256;
  if (!GetUserNameW(name, &size)) return std::string();
  return Utf16ToUtf8(AsUtf16(name));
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

// Wall-clock nanoseconds for `threads` threads to make `per_thread` calls each,
// started together.
template <class Action>
double TimeThreads(unsigned threads, long per_thread, Action&& action) {
  std::atomic<unsigned> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      for (long n = 0; n < per_thread; ++n) action();
    });
  }
  while (ready.load() != threads) std::this_thread::yield();
  const auto start = Clock::now();
  go.store(true, std::memory_order_release);
  for (std::thread& t : pool) t.join();
  const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
  return spent.count();
}

int Run(const Options& options) {
  PluginInstall install(options.tests_doubles ? u"ASCore_trusted.dll" : u"ASCore_bench_drop.dll",
                        options.tests_doubles ? u"ProGuidMgr_trusted.dll"
                                              : u"ProGuidMgr_bench_at_once.dll");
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
  SocketAction unknown_action;
  unknown_action.size = 12;  // neither kind: one ERROR line
  const SocketRecord unknown_record = unknown_action.Build(store);

  SocketTexts socket_texts;
  socket_texts.user = ThisUser();
  DnsTexts dns_texts;
  dns_texts.user = socket_texts.user;

  LoadedPlugin plugin;
  if (!plugin.ok()) return 1;
  // The first action initialises the plug-in, loads the whitelist and binds
  // the framework and the GUID module: not part of any case.
  Check(plugin.Notify(&socket_record) == 1, "first socket action handled");
  Check(plugin.Notify(&dns_record) == 1, "first DNS action handled");
  const SubmittedCounter submitted(install.Path(u"ASCore.dll"));
  Check(submitted.available() || options.tests_doubles, "bench framework counts submissions");

  const auto socket_action = [&] { plugin.Notify(&socket_record); };
  const auto dns_action = [&] { plugin.Notify(&dns_record); };
  const auto listed_action = [&] { plugin.Notify(&listed_record); };
  const auto unknown = [&] { plugin.Notify(&unknown_record); };
  const auto socket_floor = [&] { g_sink += SocketFloor(socket_texts); };
  const auto dns_floor = [&] { g_sink += DnsFloor(dns_texts); };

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

  const auto switch_off = [&] { install.SetSwitches(0, 1); };
  const auto switch_on = [&] { install.SetSwitches(1, 1); };

  const double ms = options.batch_ms;
  const long socket_batch = CalibrateBatch(socket_action, ms);
  const long socket_floor_batch = CalibrateBatch(socket_floor, ms);
  const long dns_batch = CalibrateBatch(dns_action, ms);
  const long dns_floor_batch = CalibrateBatch(dns_floor, ms);
  const long listed_batch = CalibrateBatch(listed_action, ms);
  switch_off();
  const long off_batch = CalibrateBatch(socket_action, ms);
  switch_on();
  const long unknown_batch = CalibrateBatch(unknown, ms);
  const long write_batch = CalibrateBatch(write_file, ms);

  std::vector<double> socket_ns, socket_floor_ns, dns_ns, dns_floor_ns, listed_ns, off_ns,
      unknown_ns, write_ns;
  for (int rep = 0; rep < options.reps; ++rep) {
    long before = submitted.Get();
    socket_ns.push_back(TimeBatch(socket_batch, socket_action));
    if (submitted.available()) Check(submitted.Get() - before == socket_batch, "socket actions reported");
    socket_floor_ns.push_back(TimeBatch(socket_floor_batch, socket_floor));

    before = submitted.Get();
    dns_ns.push_back(TimeBatch(dns_batch, dns_action));
    if (submitted.available()) Check(submitted.Get() - before == dns_batch, "DNS actions reported");
    dns_floor_ns.push_back(TimeBatch(dns_floor_batch, dns_floor));

    before = submitted.Get();
    listed_ns.push_back(TimeBatch(listed_batch, listed_action));
    Check(submitted.Get() == before, "whitelisted socket actions dropped");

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
  }

  // Threads: together they make one thread's batch, so the ideal is the wall
  // time of one batch on one thread. The floor is run the same way: what the
  // runtime alone (heap, jsoncpp) allows.
  const unsigned threads = ThreadCount();
  const long per_thread = std::max<long>(1, socket_batch / threads);
  const long floor_per_thread = std::max<long>(1, socket_floor_batch / threads);
  std::vector<double> threaded_ns, single_ns, floor_threaded_ns, floor_single_ns;
  // A contended run can take far longer than the batch's target; past that
  // budget three repetitions are enough for a median.
  constexpr double kThreadsBudgetNs = 20e9;
  const auto threads_start = Clock::now();
  for (int rep = 0; rep < options.reps; ++rep) {
    if (rep >= 3 && Clock::now() - threads_start > std::chrono::duration<double, std::nano>(kThreadsBudgetNs)) {
      break;
    }
    single_ns.push_back(TimeBatch(socket_batch, socket_action));
    const long before = submitted.Get();
    threaded_ns.push_back(TimeThreads(threads, per_thread, socket_action) /
                          (static_cast<double>(per_thread) * threads));
    if (submitted.available()) {
      Check(submitted.Get() - before == per_thread * static_cast<long>(threads),
            "socket actions from threads reported");
    }
    floor_single_ns.push_back(TimeBatch(socket_floor_batch, socket_floor));
    floor_threaded_ns.push_back(TimeThreads(threads, floor_per_thread, socket_floor) /
                                (static_cast<double>(floor_per_thread) * threads));
  }
  CloseHandle(scratch);

  const double socket = Median(socket_ns);
  PrintTimeRatioRow("socket action reported (switch on, not whitelisted)", socket, "floor",
                    Median(socket_floor_ns), 1.3, "at most 1.3 x");
  PrintTimeRatioRow("DNS action reported", Median(dns_ns), "floor", Median(dns_floor_ns), 1.3,
                    "at most 1.3 x");
  PrintTimeRatioRow("socket action whitelisted and dropped", Median(listed_ns), "reported socket action",
                    socket, 0.05, "at most 5 %");
  PrintTimeRatioRow("action whose switch is off", Median(off_ns), "reported socket action", socket, 0.01,
                    "at most 1 %");
  const auto print_threads_row = [threads](const std::string& name, const std::vector<double>& threaded_ns,
                                           const std::vector<double>& single_ns, const std::string& goal,
                                           double at_least) {
    // at_least < 0: a reference row without a goal.
    // Rates in actions per second; the single-thread figure is taken in the
    // same repetitions as the threaded one.
    const double threaded = Median(threaded_ns);
    const double single_rate = 1e9 / Median(single_ns);
    const double threaded_rate = 1e9 / threaded;
    const double ratio = threaded_rate / (threads * single_rate);
    PrintRow(name + " from " + std::to_string(threads) + " threads at once",
             Format("%.0f /s", threaded_rate) + " (" + FormatTime(threaded) + " each)",
             std::to_string(threads) + " x one thread's rate: " + Format("%.0f /s", threads * single_rate),
             Format(ratio < 0.1 ? "%.4f" : "%.2f", ratio), goal,
             at_least < 0 ? "-" : ratio >= at_least ? "yes" : "NO");
  };
  print_threads_row("reported socket actions", threaded_ns, single_ns, "at least 0.75", 0.75);
  print_threads_row("(for reference) the socket floor", floor_threaded_ns, floor_single_ns, "-", -1);
  PrintTimeRatioRow("one diagnostic line written (" + std::to_string(line_bytes) + " bytes)",
                    Median(unknown_ns), "one WriteFile of the same bytes", Median(write_ns), 1.5,
                    "at most 1.5 x");

  std::fprintf(stderr,
               "bench_plugin: %d repetitions; batches: socket %ld, floor %ld, DNS %ld, floor %ld, "
               "whitelisted %ld, switched off %ld, log line %ld, WriteFile %ld; %u threads, %zu "
               "repetitions of them%s\n",
               options.reps, socket_batch, socket_floor_batch, dns_batch, dns_floor_batch,
               listed_batch, off_batch, unknown_batch, write_batch, threads, threaded_ns.size(),
               options.tests_doubles ? "; the tests' doubles" : "");
  return CheckFailed() ? 1 : 0;
}

}  // namespace
}  // namespace halden::bench

int main(int argc, char** argv) {
  return halden::bench::Run(halden::bench::ParseOptions(argc, argv));
}
