// Many agent threads at once, against whitelist reloads and switch flips.
#include <gtest/gtest.h>

#include "common/win32.h"
// After the Windows API, which it needs.
#include <psapi.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "agent/agent_install_win.h"
#include "ascore/ascore_record.h"
#include "common/scoped_handle_win.h"
#include "common/text.h"
#include "agent/log_tail.h"
#include "agent/record_builder.h"
#include "whitelist/whitelist_file.h"

namespace halden::testing {

// The log's bytes as they are now (testing/agent).
std::string CurrentLogBytes();

namespace {

constexpr int kAgentThreads = 16;
// Each switch stays as it is this long between two flips.
constexpr DWORD kFlipPeriodMs = 10;
// How long past its planned end the run may take before it counts as hung.
constexpr DWORD kHangMs = 60000;
// Rejected records write two lines each: a bound keeps one run's lines well
// under the log's size cap, so that the log cannot be cut and regrow past the
// point where the run began.
constexpr unsigned kBrokenBudget = 20000;

double StressSeconds() {
  const char* text = std::getenv("HALDEN_STRESS_SECONDS");
  const double seconds = text ? std::atof(text) : 0.0;
  return seconds > 0.0 ? seconds : 2.0;
}

// A version of both lists; "always" entries are in every version, the toggled
// ones only in A, and the "never" actions match nothing in either.
const char kListA[] = R"({
  "internet_ip": {"white_list": [{"ip": "10.9.9.1"}, {"ip": "10.9.9.3"}]},
  "internet_domain": {"white_list": [{"domain": "always.example"}, {"domain": "*.toggled.example"}]}})";
const char kListB[] = R"({
  "internet_ip": {"white_list": [{"ip": "10.9.9.1"}]},
  "internet_domain": {"white_list": [{"domain": "always.example"}]}})";

std::string Cipher(const char* json) {
  const std::string text = json;
  const auto bytes =
      WhitelistCipher(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return std::string(bytes.begin(), bytes.end());
}

// ntdll's query of an event's state: the one way to see that the watcher has
// taken an auto-reset signal without taking it ourselves.
struct EventBasicInformation {
  LONG type;
  LONG state;
};
using NtQueryEventFn = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);

// 1 signalled, 0 taken, -1 unknown.
int EventState(HANDLE event) {
  static const NtQueryEventFn query = reinterpret_cast<NtQueryEventFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryEvent")));
  EventBasicInformation information{};
  if (!query || !event || query(event, 0, &information, sizeof information, nullptr) < 0) return -1;
  return information.state != 0 ? 1 : 0;
}

struct Memory {
  std::uint64_t working_set_kib = 0;
  std::uint64_t private_kib = 0;
};

Memory ProcessMemory() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  Memory m;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    m.working_set_kib = counters.WorkingSetSize / 1024;
    m.private_kib = counters.PagefileUsage / 1024;
  }
  return m;
}

// One switch as the flipper last set it; seq is odd while it changes it, so a
// call between two equal even readings ran with the switch at `on`.
struct Switch {
  std::atomic<unsigned> seq{0};
  std::atomic<bool> on{true};
};

enum class Known { kNeither, kOn, kOff };

// Calls the action and says how its switch was all the while, if it stayed.
Known CallWithSwitch(Switch& sw, const std::function<void()>& call) {
  const unsigned before = sw.seq.load();
  const bool on = sw.on.load();
  call();
  if (sw.seq.load() != before || (before & 1u) != 0) return Known::kNeither;
  return on ? Known::kOn : Known::kOff;
}

enum Kind : int {
  kAlwaysSocket,
  kNeverSocket,
  kToggledSocket,
  kAlwaysHost,
  kNeverHost,
  kToggledHost,
  kBrokenHost,  // a DNS record whose text the plug-in cannot read
  kProbeSocket,
  kProbeHost,
  kKinds
};
const char* const kKindNames[kKinds] = {"always socket", "never socket", "toggled socket",
                                        "always host",   "never host",   "toggled host",
                                        "broken host",   "probe socket", "probe host"};
bool IsSocket(int kind) {
  return kind == kAlwaysSocket || kind == kNeverSocket || kind == kToggledSocket ||
         kind == kProbeSocket;
}

struct Counts {
  std::atomic<std::uint64_t> sent[kKinds] = {};
  std::atomic<std::uint64_t> known_on[kKinds] = {};
  std::atomic<std::uint64_t> known_off[kKinds] = {};
  std::atomic<std::uint64_t> rejected[kKinds] = {};  // Notify gave 0
};

// Counts texts in what the framework double appended so far, whole lines only.
class RecordingTail {
 public:
  RecordingTail(std::u16string path, std::vector<std::string> texts)
      : path_(std::move(path)), texts_(std::move(texts)), counts_(texts_.size()) {}
  std::uint64_t Count(std::size_t text) {
    Advance();
    return counts_[text];
  }

 private:
  void Advance() {
    UniqueFile file(CreateFileW(AsWide(path_), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    if (!file) return;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset_);
    if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) return;
    std::string bytes;
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(file.get(), buf, sizeof buf, &n, nullptr) && n > 0) bytes.append(buf, n);
    const std::size_t end = bytes.rfind('\n');
    if (end == std::string::npos) return;
    bytes.resize(end + 1);
    offset_ += bytes.size();
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      for (std::size_t p = bytes.find(texts_[i]); p != std::string::npos;
           p = bytes.find(texts_[i], p + 1)) {
        ++counts_[i];
      }
    }
  }

  std::u16string path_;
  std::vector<std::string> texts_;
  std::vector<std::uint64_t> counts_;
  std::uint64_t offset_ = 0;
};

// Win32 threads, so that the end of the run can be waited for with a bound.
class Threads {
 public:
  void Start(std::function<void()> body) {
    bodies_.push_back(std::make_unique<std::function<void()>>(std::move(body)));
    handles_.emplace_back(CreateThread(nullptr, 0, &Run, bodies_.back().get(), 0, nullptr));
  }
  bool JoinWithin(DWORD ms) const {
    std::vector<HANDLE> raw;
    for (const auto& h : handles_) raw.push_back(h.get());
    return WaitForMultipleObjects(static_cast<DWORD>(raw.size()), raw.data(), TRUE, ms) ==
           WAIT_OBJECT_0;
  }
  bool all_started() const {
    for (const auto& h : handles_) {
      if (!h) return false;
    }
    return true;
  }

 private:
  static DWORD WINAPI Run(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return 0;
  }
  std::vector<std::unique_ptr<std::function<void()>>> bodies_;
  std::vector<UniqueHandle> handles_;
};

// A hung thread cannot be joined, and the scope's objects are still in its
// use: the verdict is given and the process ends here.
void EndHung(const char* what) {
  ADD_FAILURE() << "deadlock: " << what << " did not end in time";
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 3);
}

struct Actions {
  TextStore store;
  SocketRecord socket[kKinds] = {};
  DnsRecord dns[kKinds] = {};

  Actions() {
    const auto to = [&](Kind kind, const std::u16string& remote, const std::u16string& command) {
      SocketAction a;
      a.remote = remote;
      a.command = command;
      socket[kind] = a.Build(store);
    };
    to(kAlwaysSocket, u"10.9.9.1:443", u"svchost.exe -k netsvcs");
    to(kNeverSocket, u"10.9.9.2:443", u"svchost.exe -k netsvcs");
    to(kToggledSocket, u"10.9.9.3:443", u"svchost.exe -k netsvcs");
    to(kProbeSocket, u"10.9.9.3:443", u"stress-probe-socket");
    const auto host = [&](Kind kind, const std::u16string& log, const std::u16string& command) {
      DnsAction a;
      a.dns_log = log;
      a.command = command;
      dns[kind] = a.Build(store);
    };
    host(kAlwaysHost, u"LPCDNS|A|always.example.", u"app.exe --sync");
    host(kNeverHost, u"LPCDNS|A|never.example.", u"app.exe --sync");
    host(kToggledHost, u"LPCDNS|A|www.toggled.example.", u"app.exe --sync");
    host(kBrokenHost, u"LPCDNS broken", u"app.exe --sync");
    host(kProbeHost, u"LPCDNS|A|probe.toggled.example.", u"stress-probe-dns");
  }
  const void* Record(int kind) const {
    return IsSocket(kind) ? static_cast<const void*>(&socket[kind]) : &dns[kind];
  }
};

// The item's kind from its content, or kKinds when it is none of ours.
int KindOfContent(const Json::Value& log) {
  if (log.isMember("dip")) {
    const std::string dip = log["dip"].asString();
    if (dip == "10.9.9.1") return kAlwaysSocket;
    if (dip == "10.9.9.2") return kNeverSocket;
    if (dip == "10.9.9.3") {
      return log["command"].asString() == "stress-probe-socket" ? kProbeSocket : kToggledSocket;
    }
    return kKinds;
  }
  const std::string host = log["host"].asString();
  if (host == "always.example") return kAlwaysHost;
  if (host == "never.example") return kNeverHost;
  if (host == "www.toggled.example") return kToggledHost;
  if (host == "probe.toggled.example") return kProbeHost;
  return kKinds;
}

const std::set<std::string> kSocketMembers = {
    "addr_type", "business",     "collectpoint", "command",      "dip",        "dipv6",
    "dport",     "pid",          "process_guid", "process_md5",  "process_name", "process_path",
    "proto",     "sip",          "sipv6",        "sport",        "time",       "user"};
const std::set<std::string> kDnsMembers = {
    "business", "collectpoint", "command",     "dns_log_flag", "dnstype",      "host",        "host_md5",
    "pid",      "process_guid", "process_md5", "process_name", "process_path", "time",        "user"};

std::set<std::string> MemberNames(const Json::Value& object) {
  const auto names = object.getMemberNames();
  return std::set<std::string>(names.begin(), names.end());
}

// Checks one recorded item whole and gives its kind (kKinds when it is broken).
int CheckedKind(const doubles::AscoreSubmitted& item, std::string* problem) {
  if (item.attributes.size() != 6 || item.attributes[5].kind != "data") {
    *problem = "an item without its six attributes";
    return kKinds;
  }
  const std::string& data = item.attributes[5].text;
  if (data.empty() || data.back() != '\0') {
    *problem = "content without its terminating zero";
    return kKinds;
  }
  Json::Value envelope;
  Json::Reader reader;
  if (!reader.parse(data.substr(0, data.size() - 1), envelope, false) || !envelope.isObject()) {
    *problem = "content that does not parse: " + data;
    return kKinds;
  }
  if (MemberNames(envelope) != std::set<std::string>{"logdata", "module", "version"} ||
      !envelope["logdata"].isArray() || envelope["logdata"].size() != 1) {
    *problem = "an envelope of the wrong shape: " + data;
    return kKinds;
  }
  const Json::Value& log = envelope["logdata"][0];
  const bool socket = envelope["module"].asString() == "network_socket";
  if (item.attributes[0].text != envelope["module"].asString()) {
    *problem = "a type attribute that is not the content's module: " + data;
    return kKinds;
  }
  if (!log.isObject() || MemberNames(log) != (socket ? kSocketMembers : kDnsMembers)) {
    *problem = "a record without exactly the members of its kind: " + data;
    return kKinds;
  }
  const int kind = KindOfContent(log);
  if (kind == kKinds || IsSocket(kind) != socket) {
    *problem = "a record of no action sent: " + data;
    return kKinds;
  }
  return kind;
}

// Lines of the diagnostic log written since `start` (its byte offset), or
// since its byte-order mark when it was cut back meanwhile; `tail` gets what
// follows the last line end.
std::vector<std::u16string> LogLinesSince(std::size_t start, std::u16string* tail) {
  const std::string bytes = CurrentLogBytes();
  const std::size_t from = bytes.size() >= start && start >= 2 ? start : 2;
  std::u16string text;
  if (bytes.size() > from) {
    text.resize((bytes.size() - from) / 2);
    std::memcpy(&text[0], bytes.data() + from, text.size() * 2);
  }
  std::vector<std::u16string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find(u"\r\n", at)) != std::u16string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  *tail = text.substr(at);
  return lines;
}

// "[yyyy-mm-dd hh:mm:ss:mmm][LEVEL] " at the start of the line.
bool HasWholePrefix(const std::u16string& line) {
  static const char16_t kShape[] = u"[0000-00-00 00:00:00:000][";
  if (line.size() < 26) return false;
  for (int i = 0; i < 26; ++i) {
    const char16_t want = kShape[i];
    const char16_t got = line[static_cast<std::size_t>(i)];
    if (want == u'0' ? (got < u'0' || got > u'9') : got != want) return false;
  }
  const std::size_t close = line.find(u"] ", 26);
  if (close == std::u16string::npos) return false;
  static const std::set<std::u16string> kLevels = {u"DEBUG", u"TRACE", u"WARNING",
                                                   u"ERROR", u"FATAL", u"INFO"};
  return kLevels.count(line.substr(26, close - 26)) != 0;
}

TEST(Stress, ManyAgentThreadsWhileBothListsReloadAndBothSwitchesFlip) {
  const double seconds = StressSeconds();
  AgentInstall agent;
  const std::string version[2] = {Cipher(kListA), Cipher(kListB)};
  const std::u16string list_path = agent.Path(u"EntClient\\WhiteIpDns.dat");
  ASSERT_TRUE(WriteFileBytes(list_path, version[0]));
  UniqueHandle ip_event(OpenEventW(EVENT_ALL_ACCESS, FALSE,
                                   L"Global\\CHANGE_EVENT_{C0D735A9-00E2-4911-92E3-825F77D429DE}_IPDNS_ip"));
  UniqueHandle domain_event(OpenEventW(
      EVENT_ALL_ACCESS, FALSE, L"Global\\CHANGE_EVENT_{C0D735A9-00E2-4911-92E3-825F77D429DE}_IPDNS_domain"));
  ASSERT_TRUE(ip_event && domain_event);
  ASSERT_EQ(EventState(ip_event.get()), 0);

  const Actions actions;
  const std::size_t log_start = CurrentLogBytes().size();
  LoadedPlugin plugin;
  Switch socket_switch;
  Switch dns_switch;
  Counts counts;
  // Each probe's command appears once in each of its items.
  RecordingTail recording(agent.ascore_record(), {"stress-probe-socket", "stress-probe-dns"});
  std::atomic<bool> stop{false};
  std::atomic<bool> writer_gave_up{false};
  std::string writer_problem;
  std::atomic<std::uint64_t> reloads{0};
  const auto run_ms = static_cast<ULONGLONG>(seconds * 1000);
  // Past it the writer stops waiting for the watcher and the test fails.
  ULONGLONG give_up_at = 0;

  // The probe says which version the plug-in uses: the toggled entries are
  // in A only. Its answer counts only when its switch was on for the whole call.
  const auto probe_until = [&](int kind, Switch& sw, bool want_reported) {
    const std::size_t marker = kind == kProbeSocket ? 0 : 1;
    while (GetTickCount64() < give_up_at) {
      const std::uint64_t before = recording.Count(marker);
      counts.sent[kind]++;
      if (CallWithSwitch(sw, [&] { plugin.Notify(actions.Record(kind)); }) != Known::kOn) {
        SwitchToThread();
        continue;
      }
      counts.known_on[kind]++;
      if ((recording.Count(marker) > before) == want_reported) return true;
    }
    return false;
  };
  // One reload of both lists to version v, seen through to its end: the file
  // is rewritten only while no signal is pending and the last reload is done,
  // so the watcher never finds it missing or held open.
  const auto reload_to = [&](int v) {
    if (EventState(ip_event.get()) != 0 || EventState(domain_event.get()) != 0) {
      writer_problem = "a change signal still pending before the file was rewritten";
      return false;
    }
    if (!WriteFileBytes(list_path, version[v])) {
      writer_problem = "the whitelist file could not be written";
      return false;
    }
    agent.SignalIpChange();
    agent.SignalDomainChange();
    while (EventState(ip_event.get()) != 0 || EventState(domain_event.get()) != 0) {
      if (GetTickCount64() >= give_up_at) {
        writer_problem = "the watcher did not take its change signals";
        return false;
      }
      SwitchToThread();
    }
    if (!probe_until(kProbeSocket, socket_switch, v == 1) ||
        !probe_until(kProbeHost, dns_switch, v == 1)) {
      writer_problem = "the reloaded list did not come into use";
      return false;
    }
    reloads++;
    return true;
  };

  // Init, then one round trip, so that the watcher is known to be waiting on
  // the signals before the clock starts.
  EXPECT_EQ(plugin.Notify(actions.Record(kAlwaysSocket)), 1u);
  give_up_at = GetTickCount64() + 20000;
  ASSERT_TRUE(reload_to(1) && reload_to(0)) << writer_problem;
  const std::uint64_t warm_up_reloads = reloads.load();

  const Memory before = ProcessMemory();
  const ULONGLONG started = GetTickCount64();
  give_up_at = started + run_ms + kHangMs / 2;
  std::atomic<std::uint64_t> flips{0};
  std::atomic<unsigned> broken_left{kBrokenBudget};
  Threads threads;
  for (int t = 0; t < kAgentThreads; ++t) {
    threads.Start([&, t] {
      std::uint64_t sent[kKinds] = {};
      std::uint64_t known_on[kKinds] = {};
      std::uint64_t known_off[kKinds] = {};
      std::uint64_t rejected[kKinds] = {};
      for (unsigned round = 0; !stop.load(std::memory_order_relaxed); ++round) {
        for (int i = 0; i < kBrokenHost + 1; ++i) {
          // Each thread starts the round elsewhere, so that the kinds overlap.
          const int kind = (i + t + static_cast<int>(round)) % (kBrokenHost + 1);
          if (kind == kBrokenHost) {
            unsigned left = broken_left.load();
            if (left == 0 || !broken_left.compare_exchange_strong(left, left - 1)) continue;
          }
          DWORD result = 0;
          Switch& sw = IsSocket(kind) ? socket_switch : dns_switch;
          const Known known =
              CallWithSwitch(sw, [&] { result = plugin.Notify(actions.Record(kind)); });
          known_on[kind] += known == Known::kOn;
          known_off[kind] += known == Known::kOff;
          ++sent[kind];
          rejected[kind] += result == 0;
        }
      }
      for (int k = 0; k < kKinds; ++k) {
        counts.sent[k] += sent[k];
        counts.known_on[k] += known_on[k];
        counts.known_off[k] += known_off[k];
        counts.rejected[k] += rejected[k];
      }
    });
  }
  // One switch at a time and never both off: every round then reports
  // something, so rounds take alike long whatever the switches, and the
  // actions' count follows the time the switches spend on.
  threads.Start([&] {
    const struct {
      Switch* sw;
      bool on;
    } steps[] = {{&socket_switch, false}, {&socket_switch, true}, {&dns_switch, false},
                 {&dns_switch, true}};
    for (std::size_t i = 0; !stop.load(); ++i) {
      const auto& step = steps[i % 4];
      step.sw->seq++;
      step.sw->on = step.on;
      agent.SetSwitches(socket_switch.on.load(), dns_switch.on.load());
      step.sw->seq++;
      flips++;
      Sleep(kFlipPeriodMs);
    }
    // Both on again, so that the writer can see its last reload through.
    for (Switch* sw : {&socket_switch, &dns_switch}) {
      sw->seq++;
      sw->on = true;
      agent.SetSwitches(socket_switch.on.load(), dns_switch.on.load());
      sw->seq++;
    }
  });
  threads.Start([&] {
    for (int v = 1; !stop.load(); v = 1 - v) {
      if (!reload_to(v)) {
        writer_gave_up = true;
        return;
      }
    }
  });
  ASSERT_TRUE(threads.all_started());

  while (GetTickCount64() - started < run_ms && !writer_gave_up) {
    Sleep(20);
  }
  stop = true;
  if (!threads.JoinWithin(kHangMs)) EndHung("an agent, flipper or writer thread");
  const double elapsed = static_cast<double>(GetTickCount64() - started) / 1000.0;
  const Memory after = ProcessMemory();
  agent.SetSwitches(1, 1);

  Threads unloading;
  unloading.Start([&] { plugin.Unload(); });
  if (!unloading.JoinWithin(kHangMs)) EndHung("the plug-in's unload");

  EXPECT_FALSE(writer_gave_up.load()) << writer_problem;

  // Every item whole, and of a kind whose count the lists allow.
  const doubles::AscoreRecording recorded =
      doubles::ReadAscoreRecording(std::wstring(AsWide(agent.ascore_record())));
  ASSERT_TRUE(recorded.ok);
  EXPECT_TRUE(recorded.unexpected.empty());
  EXPECT_EQ(recorded.creates.size(), recorded.submitted.size());
  EXPECT_EQ(recorded.releases.size(), recorded.submitted.size());
  std::uint64_t items[kKinds + 1] = {};
  std::size_t broken_items = 0;
  for (const auto& item : recorded.submitted) {
    std::string problem;
    const int kind = CheckedKind(item, &problem);
    ++items[kind];
    if (kind == kKinds && ++broken_items <= 3) ADD_FAILURE() << problem;
  }
  EXPECT_EQ(broken_items, 0u);

  std::uint64_t total_sent = 0;  // by the agent threads
  for (int k = 0; k < kKinds; ++k) {
    SCOPED_TRACE(kKindNames[k]);
    if (k < kProbeSocket) total_sent += counts.sent[k];
    EXPECT_LE(items[k], counts.sent[k]);
    if (k == kAlwaysSocket || k == kAlwaysHost) {
      EXPECT_EQ(items[k], 0u);
    }
    if (k == kNeverSocket || k == kNeverHost) {
      // Reported whenever the switch was on, never while it was off.
      EXPECT_GE(items[k], counts.known_on[k]);
      EXPECT_LE(items[k], counts.sent[k] - counts.known_off[k]);
      // The soundly counted share must be a real part of the stream, or the
      // lower bound above says little.
      EXPECT_GE(counts.known_on[k] * 4, counts.sent[k])
          << counts.known_on[k] << " of " << counts.sent[k] << " known to run switched on";
    }
    if (k == kBrokenHost) {
      EXPECT_EQ(items[k], 0u);
      EXPECT_GE(counts.rejected[k], counts.known_on[k]);
      EXPECT_LE(counts.rejected[k], counts.sent[k] - counts.known_off[k]);
    } else if (k != kProbeSocket && k != kProbeHost) {
      EXPECT_EQ(counts.rejected[k], 0u);
    }
  }

  // Every line whole; a rejected record writes its two lines and nothing else appears.
  std::u16string after_last;
  const std::vector<std::u16string> lines = LogLinesSince(log_start, &after_last);
  EXPECT_TRUE(after_last.empty()) << Narrow(after_last);
  std::map<std::string, std::uint64_t> messages;
  std::size_t partial = 0;
  for (const auto& line : lines) {
    if (!HasWholePrefix(line)) {
      if (++partial <= 3) ADD_FAILURE() << "not a whole line: " << Narrow(line);
      continue;
    }
    ++messages[Narrow(LevelAndMessage(line))];
  }
  EXPECT_EQ(partial, 0u);
  const std::string broken_line = "TRACE 不识别的 dnslog: [LPCDNS broken].";
  const std::string rejected_line = "ERROR receive unknow net action type";
  const bool log_cut = CurrentLogBytes().size() < log_start;
  if (!log_cut) {
    EXPECT_EQ(messages[broken_line], counts.rejected[kBrokenHost].load());
    EXPECT_EQ(messages[rejected_line], counts.rejected[kBrokenHost].load());
  }
  const std::set<std::string> expected = {
      broken_line, rejected_line, "TRACE -->组件初始化成功", "TRACE CNetActionColletction::OnActivate Begin",
      "TRACE Thread CNetActionColletction::OnActivate Exit",
      "WARNING Whitelist ip change signals come faster than one per 250 ms; reloads are paced",
      "WARNING Whitelist domain change signals come faster than one per 250 ms; reloads are paced"};
  for (const auto& [message, n] : messages) {
    EXPECT_TRUE(expected.count(message)) << n << " x " << message;
    // Paced reloads are noted once a minute at most, per list.
    if (message.rfind("WARNING Whitelist", 0) == 0) EXPECT_EQ(n, 1u) << message;
  }

  const std::uint64_t run_reloads = reloads.load() - warm_up_reloads;
  EXPECT_GT(run_reloads, 0u);
  std::printf(
      "stress: %d agent threads, %.1f s, %llu actions, %.0f actions/s, %llu items, %llu reloads "
      "of both lists, %llu switch flips, never actions known switched on: socket %llu of %llu, "
      "DNS %llu of %llu, working set %llu KiB before, %llu KiB after (private %llu KiB before, "
      "%llu KiB after)\n",
      kAgentThreads, elapsed, static_cast<unsigned long long>(total_sent),
      static_cast<double>(total_sent) / elapsed,
      static_cast<unsigned long long>(recorded.submitted.size()),
      static_cast<unsigned long long>(run_reloads), static_cast<unsigned long long>(flips.load()),
      static_cast<unsigned long long>(counts.known_on[kNeverSocket].load()),
      static_cast<unsigned long long>(counts.sent[kNeverSocket].load()),
      static_cast<unsigned long long>(counts.known_on[kNeverHost].load()),
      static_cast<unsigned long long>(counts.sent[kNeverHost].load()),
      static_cast<unsigned long long>(before.working_set_kib),
      static_cast<unsigned long long>(after.working_set_kib),
      static_cast<unsigned long long>(before.private_kib),
      static_cast<unsigned long long>(after.private_kib));
  std::fflush(stdout);
}

}  // namespace
}  // namespace halden::testing
