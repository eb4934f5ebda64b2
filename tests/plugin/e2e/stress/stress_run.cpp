#include "stress_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "agent/agent_install_win.h"
#include "agent/log_tail.h"
#include "agent/threads_win.h"
#include "agent/whitelist_files.h"

namespace halden::testing::stress {
namespace {

// Each switch stays as it is at least this long between two flips, and until
// this many calls have ended since the last flip: on a loaded machine a call
// can take longer than the period, and without the count most calls would
// straddle a flip and say nothing about the switch they ran under.
constexpr DWORD kFlipPeriodMs = 10;
constexpr std::uint64_t kCallsPerFlip = 8 * kAgentThreads;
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

struct SharedCounts {
  std::atomic<std::uint64_t> sent[kKinds] = {};
  std::atomic<std::uint64_t> known_on[kKinds] = {};
  std::atomic<std::uint64_t> known_off[kKinds] = {};
  std::atomic<std::uint64_t> rejected[kKinds] = {};
};

// A hung thread cannot be joined, and the run's objects are still in its use:
// the verdict is given and the process ends here.
void EndHung(const char* what) {
  ADD_FAILURE() << "deadlock: " << what << " did not end in time";
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 3);
}

class Scenario {
 public:
  explicit Scenario(StressRun& result) : result_(result) {}
  void Run();

 private:
  // The first list in place and the writer's events at hand; false with the problem said.
  bool Prepare();
  // Sends the probe until its answer says which version is in use: the
  // toggled entries are in A only. An answer counts only when the probe's
  // switch was on for the whole call.
  bool ProbeUntil(int kind, Switch& sw, bool want_reported);
  // One reload of both lists to version v, seen through to its end: the file
  // is rewritten only while no signal is pending and the last reload is done,
  // so the watcher never finds it missing or held open.
  bool ReloadTo(int v);
  void SendRounds(int thread);
  void FlipSwitches();
  void Collect(double seconds);

  StressRun& result_;
  AgentInstall agent_;
  const std::string versions_[2] = {WhitelistCipherText(kListA), WhitelistCipherText(kListB)};
  ChangeEvents writer_events_;  // the writer's own handles, opened by the agent's names
  std::optional<Actions> actions_;
  std::optional<LogTail> log_;
  std::optional<LoadedPlugin> plugin_;
  std::optional<RecordingTail> recording_;
  Switch socket_switch_;
  Switch dns_switch_;
  SharedCounts counts_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> writer_gave_up_{false};
  std::string writer_problem_;
  std::atomic<std::uint64_t> reloads_{0};
  std::atomic<std::uint64_t> flips_{0};
  std::atomic<std::uint64_t> calls_ended_{0};  // by the agent threads, for the flipper's pace
  std::atomic<unsigned> broken_left_{kBrokenBudget};
  // Past it the writer stops waiting for the watcher and the run fails.
  ULONGLONG give_up_at_ = 0;
};

bool Scenario::Prepare() {
  if (!WriteFileBytes(agent_.whitelist_path(), versions_[0])) {
    result_.setup_problem = "the first list could not be written";
    return false;
  }
  if (writer_events_.Open() != 0) {
    result_.setup_problem = "the change events could not be opened by their names";
    return false;
  }
  if (EventState(writer_events_.ip()) != 0) {
    result_.setup_problem = "the ip change event is not in its reset state";
    return false;
  }
  return true;
}

bool Scenario::ProbeUntil(int kind, Switch& sw, bool want_reported) {
  const std::size_t marker = kind == kProbeSocket ? 0 : 1;
  while (GetTickCount64() < give_up_at_) {
    const std::uint64_t before = recording_->Count(marker);
    counts_.sent[kind]++;
    if (CallWithSwitch(sw, [&] { plugin_->Notify(actions_->Record(kind)); }) != Known::kOn) {
      SwitchToThread();
      continue;
    }
    counts_.known_on[kind]++;
    if ((recording_->Count(marker) > before) == want_reported) return true;
  }
  return false;
}

bool Scenario::ReloadTo(int v) {
  if (!writer_events_.BothTaken()) {
    writer_problem_ = "a change signal still pending before the file was rewritten";
    return false;
  }
  if (!WriteFileBytes(agent_.whitelist_path(), versions_[v])) {
    writer_problem_ = "the whitelist file could not be written";
    return false;
  }
  agent_.SignalIpChange();
  agent_.SignalDomainChange();
  while (!writer_events_.BothTaken()) {
    if (GetTickCount64() >= give_up_at_) {
      writer_problem_ = "the watcher did not take its change signals";
      return false;
    }
    SwitchToThread();
  }
  if (!ProbeUntil(kProbeSocket, socket_switch_, v == 1) || !ProbeUntil(kProbeHost, dns_switch_, v == 1)) {
    writer_problem_ = "the reloaded list did not come into use";
    return false;
  }
  reloads_++;
  return true;
}

void Scenario::SendRounds(int thread) {
  std::uint64_t sent[kKinds] = {};
  std::uint64_t known_on[kKinds] = {};
  std::uint64_t known_off[kKinds] = {};
  std::uint64_t rejected[kKinds] = {};
  for (unsigned round = 0; !stop_.load(std::memory_order_relaxed); ++round) {
    for (int i = 0; i < kAgentKinds; ++i) {
      // Each thread starts the round elsewhere, so that the kinds overlap.
      const int kind = (i + thread + static_cast<int>(round)) % kAgentKinds;
      if (kind == kBrokenHost) {
        unsigned left = broken_left_.load();
        if (left == 0 || !broken_left_.compare_exchange_strong(left, left - 1)) continue;
      }
      DWORD result = 0;
      Switch& sw = IsSocket(kind) ? socket_switch_ : dns_switch_;
      const Known known = CallWithSwitch(sw, [&] { result = plugin_->Notify(actions_->Record(kind)); });
      known_on[kind] += known == Known::kOn;
      known_off[kind] += known == Known::kOff;
      ++sent[kind];
      rejected[kind] += result == 0;
      calls_ended_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  for (int k = 0; k < kKinds; ++k) {
    counts_.sent[k] += sent[k];
    counts_.known_on[k] += known_on[k];
    counts_.known_off[k] += known_off[k];
    counts_.rejected[k] += rejected[k];
  }
}

// One switch at a time and never both off: every round then reports
// something, so rounds take alike long whatever the switches, and the
// actions' count follows the time the switches spend on.
void Scenario::FlipSwitches() {
  const struct {
    Switch* sw;
    bool on;
  } steps[] = {{&socket_switch_, false}, {&socket_switch_, true}, {&dns_switch_, false}, {&dns_switch_, true}};
  for (std::size_t i = 0; !stop_.load(); ++i) {
    const auto& step = steps[i % 4];
    step.sw->seq++;
    step.sw->on = step.on;
    agent_.SetSwitches(socket_switch_.on.load(), dns_switch_.on.load());
    step.sw->seq++;
    flips_++;
    const std::uint64_t mark = calls_ended_.load(std::memory_order_relaxed);
    Sleep(kFlipPeriodMs);
    while (!stop_.load() && calls_ended_.load(std::memory_order_relaxed) - mark < kCallsPerFlip) Sleep(1);
  }
  // Both on again, so that the writer can see its last reload through.
  for (Switch* sw : {&socket_switch_, &dns_switch_}) {
    sw->seq++;
    sw->on = true;
    agent_.SetSwitches(socket_switch_.on.load(), dns_switch_.on.load());
    sw->seq++;
  }
}

void Scenario::Run() {
  if (!Prepare()) return;
  actions_.emplace();
  log_.emplace();
  plugin_.emplace();
  recording_.emplace(agent_.ascore_record(), std::vector<std::string>{kSocketProbeCommand, kDnsProbeCommand});
  const auto run_ms = static_cast<ULONGLONG>(StressSeconds() * 1000);

  // Init, then one round trip, so that the watcher is known to be waiting on
  // the signals before the clock starts.
  result_.first_result = plugin_->Notify(actions_->Record(kAlwaysSocket));
  give_up_at_ = GetTickCount64() + 20000;
  if (!ReloadTo(1) || !ReloadTo(0)) {
    result_.setup_problem = "warm-up: " + writer_problem_;
    return;
  }
  const std::uint64_t warm_up_reloads = reloads_.load();

  result_.before = CurrentProcessMemory();
  const ULONGLONG started = GetTickCount64();
  give_up_at_ = started + run_ms + kHangMs / 2;
  AgentThreads threads;
  for (int t = 0; t < kAgentThreads; ++t) threads.Start([this, t] { SendRounds(t); });
  threads.Start([this] { FlipSwitches(); });
  threads.Start([this] {
    for (int v = 1; !stop_.load(); v = 1 - v) {
      if (!ReloadTo(v)) {
        writer_gave_up_ = true;
        return;
      }
    }
  });
  if (threads.all_started()) {
    while (GetTickCount64() - started < run_ms && !writer_gave_up_) Sleep(20);
  } else {
    result_.setup_problem = "not every thread of the run could be started";
  }
  stop_ = true;
  if (!threads.JoinWithin(kHangMs)) EndHung("an agent, flipper or writer thread");
  const double seconds = static_cast<double>(GetTickCount64() - started) / 1000.0;
  result_.after = CurrentProcessMemory();
  agent_.SetSwitches(1, 1);

  AgentThreads unloading;
  unloading.Start([this] { plugin_->Unload(); });
  if (!unloading.JoinWithin(kHangMs)) EndHung("the plug-in's unload");
  result_.reloads = reloads_.load() - warm_up_reloads;
  Collect(seconds);
}

void Scenario::Collect(double seconds) {
  result_.writer_gave_up = writer_gave_up_.load();
  result_.writer_problem = writer_problem_;
  result_.flips = flips_.load();
  result_.seconds = seconds;
  for (int k = 0; k < kKinds; ++k) {
    result_.counts.sent[k] = counts_.sent[k].load();
    result_.counts.known_on[k] = counts_.known_on[k].load();
    result_.counts.known_off[k] = counts_.known_off[k].load();
    result_.counts.rejected[k] = counts_.rejected[k].load();
  }
  result_.recorded = agent_.FrameworkRecording();
  result_.items = CountItems(result_.recorded);
  result_.log_lines = log_->LinesAndRest(&result_.log_rest);
  result_.log_cut = log_->Shrunk();
}

void PrintSummary(const StressRun& run) {
  const Counts& c = run.counts;
  std::uint64_t total_sent = 0;  // by the agent threads
  for (int k = 0; k < kAgentKinds; ++k) total_sent += c.sent[k];
  std::printf(
      "stress: %d agent threads, %.1f s, %llu actions, %.0f actions/s, %llu items, %llu reloads "
      "of both lists, %llu switch flips, never actions known switched on: socket %llu of %llu, "
      "DNS %llu of %llu, working set %llu KiB before, %llu KiB after (private %llu KiB before, "
      "%llu KiB after)\n",
      kAgentThreads, run.seconds, static_cast<unsigned long long>(total_sent),
      static_cast<double>(total_sent) / run.seconds, static_cast<unsigned long long>(run.recorded.submitted.size()),
      static_cast<unsigned long long>(run.reloads), static_cast<unsigned long long>(run.flips),
      static_cast<unsigned long long>(c.known_on[kNeverSocket]), static_cast<unsigned long long>(c.sent[kNeverSocket]),
      static_cast<unsigned long long>(c.known_on[kNeverHost]), static_cast<unsigned long long>(c.sent[kNeverHost]),
      static_cast<unsigned long long>(run.before.working_set_kib),
      static_cast<unsigned long long>(run.after.working_set_kib),
      static_cast<unsigned long long>(run.before.private_kib), static_cast<unsigned long long>(run.after.private_kib));
  std::fflush(stdout);
}

}  // namespace

const StressRun& TheRun() {
  static const StressRun run = [] {
    StressRun result;
    {
      Scenario scenario(result);
      scenario.Run();
    }
    if (result.setup_problem.empty()) PrintSummary(result);
    return result;
  }();
  return run;
}

}  // namespace halden::testing::stress
