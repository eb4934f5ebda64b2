#pragma once
// What both timing programs share: batches timed with the steady clock, the
// median over repetitions, and the rows they print for tools/bench.sh, one
// per case: "ROW<TAB>case<TAB>measured<TAB>compared with<TAB>ratio<TAB>goal<TAB>met?".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_id.h"
#include "env/action_statistics.h"

namespace halden::bench {

using Clock = std::chrono::steady_clock;

// Nanoseconds per action of one batch of `count` calls of action.
template <class Action>
double TimeBatch(long count, Action&& action) {
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i) action();
  const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
  return spent.count() / static_cast<double>(count);
}

// A batch size that takes about target_ms: doubling until a batch takes a
// tenth of that, so one slow first call (a module loading) is not taken as
// the action's speed.
template <class Action>
long CalibrateBatch(Action&& action, double target_ms, long at_most = 10'000'000) {
  long count = 1;
  for (;;) {
    const double per_action = TimeBatch(count, action);
    if (per_action * count >= target_ms * 1e5 || count >= at_most) {
      const double wanted = target_ms * 1e6 / std::max(per_action, 1.0);
      return std::clamp(static_cast<long>(wanted), 1L, at_most);
    }
    count *= 2;
  }
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

inline std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

inline std::string FormatTime(double ns) {
  if (ns < 1e3) return Format("%.1f ns", ns);
  if (ns < 1e6) return Format("%.2f us", ns / 1e3);
  return Format("%.2f ms", ns / 1e6);
}

inline std::string FormatMiB(double bytes) { return Format("%.1f MiB", bytes / (1024.0 * 1024.0)); }

inline void PrintRow(const std::string& name, const std::string& measured, const std::string& compared,
                     const std::string& ratio, const std::string& goal, const char* met) {
  std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", name.c_str(), measured.c_str(), compared.c_str(),
              ratio.c_str(), goal.c_str(), met);
  std::fflush(stdout);
}

inline void PrintRow(const std::string& name, const std::string& measured, const std::string& compared,
                     const std::string& ratio, const std::string& goal, bool met) {
  PrintRow(name, measured, compared, ratio, goal, met ? "yes" : "NO");
}

// A DNS host of `units` UTF-16 units with a dot every other unit ("a.a.a"),
// the shape that gives the most suffixes to test against wildcard entries.
inline std::u16string DottedHost(std::size_t units) {
  std::u16string host(units, u'a');
  for (std::size_t i = 1; i + 1 < units; i += 2) host[i] = u'.';
  return host;
}

// The host lengths of the per-length rows; the others are compared with the
// second, per unit of host length.
constexpr std::size_t kHostLengths[] = {250, 4000, 16000, 32000};

// One row per host length: the time per action and per unit, against the
// time per unit at 4,000 units; the goal (longer hosts at most 2 x per unit)
// holds for the lengths past it.
inline void PrintHostLengthRows(const std::string& name, const std::vector<double>& per_action_ns) {
  const double base = per_action_ns[1] / static_cast<double>(kHostLengths[1]);
  for (std::size_t k = 0; k < per_action_ns.size(); ++k) {
    const double units = static_cast<double>(kHostLengths[k]);
    const double per_unit = per_action_ns[k] / units;
    const std::string row = name + ", host of " + std::to_string(kHostLengths[k]) + " units (a dot every other)";
    const std::string measured = FormatTime(per_action_ns[k]) + " (" + Format("%.2f ns per unit", per_unit) + ")";
    const std::string compared = Format("per unit at 4000 units: %.2f ns", base);
    const std::string ratio = Format("%.2f x", per_unit / base);
    if (kHostLengths[k] <= kHostLengths[1]) {
      PrintRow(row, measured, compared, ratio, "-", "-");
    } else {
      PrintRow(row, measured, compared, ratio, "at most 2 x per unit", per_unit <= 2 * base);
    }
  }
}

// A case whose goal is "at most limit x" the time it is compared with; a
// negative limit makes a reference row without a goal.
inline void PrintTimeRatioRow(const std::string& name, double measured_ns, const std::string& compared_name,
                              double compared_ns, double limit, const std::string& goal) {
  const double ratio = measured_ns / compared_ns;
  const std::string ratio_text = limit >= 0 && limit < 0.5
                                     ? Format("%.4f x", ratio) + Format(" (%.2f %%)", ratio * 100)
                                     : Format("%.2f x", ratio);
  const std::string compared = compared_name + ": " + FormatTime(compared_ns);
  if (limit < 0) {
    PrintRow(name, FormatTime(measured_ns), compared, ratio_text, goal, "-");
  } else {
    PrintRow(name, FormatTime(measured_ns), compared, ratio_text, goal, ratio <= limit);
  }
}

// The process path lengths of the long-path rows; the file name stays
// short, so the path's length is what grows.
constexpr std::size_t kLongPathUnits[] = {260, 2000, 32000};

// The times of one program's reported actions, each a list over repetitions.
struct ReportedTimes {
  std::vector<double> socket, socket_limit, socket_frugal;
  std::vector<double> dns, dns_limit, dns_frugal;
  // Per entry of kLongPathUnits.
  std::vector<std::vector<double>> long_path, long_path_limit;
};

// The rows that both programs print for reported actions, named after prefix
// ("native: " or none): each against the limit and the frugal path, the long
// paths against the limit, and the cost per unit of a long path.
inline void PrintReportedRows(const std::string& prefix, const ReportedTimes& t) {
  const double socket = Median(t.socket);
  const double dns = Median(t.dns);
  PrintTimeRatioRow(prefix + "socket action reported (switch on, not whitelisted)", socket,
                    "limit (direct writer, same bytes)", Median(t.socket_limit), 1.5, "at most 1.5 x");
  PrintTimeRatioRow(prefix + "socket action reported", socket, "frugal jsoncpp path", Median(t.socket_frugal), 0.2,
                    "at most 0.2 x");
  PrintTimeRatioRow(prefix + "DNS action reported", dns, "limit (direct writer, same bytes)", Median(t.dns_limit), 1.5,
                    "at most 1.5 x");
  PrintTimeRatioRow(prefix + "DNS action reported", dns, "frugal jsoncpp path", Median(t.dns_frugal), 0.2,
                    "at most 0.2 x");
  constexpr std::size_t kLast = std::size(kLongPathUnits) - 1;
  for (std::size_t k = 0; k <= kLast; ++k) {
    PrintTimeRatioRow(prefix + "socket action reported, process path of " + std::to_string(kLongPathUnits[k]) +
                          " units",
                      Median(t.long_path[k]), "limit, same record", Median(t.long_path_limit[k]), 1.5,
                      "at most 1.5 x");
  }
  const double units = static_cast<double>(kLongPathUnits[kLast] - kLongPathUnits[0]);
  const double per_unit = (Median(t.long_path[kLast]) - Median(t.long_path[0])) / units;
  const double limit_per_unit = (Median(t.long_path_limit[kLast]) - Median(t.long_path_limit[0])) / units;
  PrintRow(prefix + "cost per UTF-16 unit of a long path (260 to 32000 units)", Format("%.3f ns", per_unit),
           "limit: " + Format("%.3f ns", limit_per_unit), Format("%.2f x", per_unit / limit_per_unit),
           "at most 1.2 x", per_unit <= 1.2 * limit_per_unit);
}

// What `threads` threads calling an action at once for one window did.
struct ThreadsRun {
  long actions = 0;  // finished by all of them
  long fewest = 0;   // by the slowest thread
  long most = 0;     // by the fastest
  long median = 0;   // by the middle thread
  double seconds = 0;
  double Rate() const { return static_cast<double>(actions) / seconds; }
};

// Every thread calls action until the window closes, and counts what it
// finished. A fixed batch per thread would time the last one to finish: on a
// machine whose cores run at unequal speeds the fast threads then sit idle,
// and what is measured is the slowest core, not the rate.
// at_end runs on each thread after its last action (what the module's
// thread-detach notice does, for code built into the bench itself).
template <class Action>
ThreadsRun RunThreads(unsigned threads, double window_ms, Action&& action,
                      const std::function<void()>& at_end = {}) {
  std::atomic<unsigned> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::vector<long> counts(threads, 0);
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) {
    pool.emplace_back([&, i] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        action();
        ++n;
      }
      counts[i] = n;
      if (at_end) at_end();
    });
  }
  while (ready.load() != threads) std::this_thread::yield();
  const auto start = Clock::now();
  go.store(true, std::memory_order_release);
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(window_ms));
  stop.store(true, std::memory_order_relaxed);
  const std::chrono::duration<double> spent = Clock::now() - start;
  for (std::thread& t : pool) t.join();
  ThreadsRun run;
  run.seconds = spent.count();
  run.fewest = *std::min_element(counts.begin(), counts.end());
  run.most = *std::max_element(counts.begin(), counts.end());
  std::nth_element(counts.begin(), counts.begin() + threads / 2, counts.end());
  run.median = counts[threads / 2];
  for (const long n : counts) run.actions += n;
  return run;
}

// The plug-in's scaling against the machine's. A repetition is a few rounds,
// each of four windows of one length: one thread of the product and of the
// limit, then `threads` threads of each (which of the two goes first
// alternates). A busy spell of this shared machine lasts longer than a
// window: with one window per case it fell on one case (one repetition's
// ratio ranged 0.3 to 3.4), with the windows interleaved it falls on both.
// A case's scaling is the middle thread's rate over one thread's rate, each
// summed over the rounds: contention between the threads slows every one of
// them, while the machine's other load takes a few off their cores for part
// of a window (on this shared machine a thread's count then ranged over 4 x
// in one window), which the total would count as the plug-in's. The row's
// figure is the median over the repetitions of the product's scaling
// divided by the limit's in the same repetition; the threads' spread is
// printed beside it.
struct PairedThreadRows {
  std::vector<double> product_scaling, limit_scaling, relative;
  std::vector<double> product_rates;  // of the threads, per repetition
  ThreadsRun last_product, last_limit;  // the last round's threads windows
  long product_thread_actions = 0;      // the product's threads windows of the last repetition
  std::string load_before, load_after;
};

template <class Product, class Limit>
void PairedThreadRepetition(PairedThreadRows& rows, unsigned threads, double window_ms, int rep,
                            Product&& product, Limit&& limit, const std::function<void()>& at_thread_end = {}) {
  constexpr int kRounds = 8;
  const std::function<void()> actions[2] = {std::function<void()>(product), std::function<void()>(limit)};
  double single_actions[2] = {0, 0}, single_seconds[2] = {0, 0};
  double all_actions[2] = {0, 0}, middle_actions[2] = {0, 0}, all_seconds[2] = {0, 0};
  for (int round = 0; round < kRounds; ++round) {
    const int first = (rep * kRounds + round) % 2;  // 0: the product first
    for (int k = 0; k < 2; ++k) {
      const int which = k == 0 ? first : 1 - first;
      const ThreadsRun one = RunThreads(1, window_ms / kRounds, actions[which], at_thread_end);
      single_actions[which] += static_cast<double>(one.actions);
      single_seconds[which] += one.seconds;
    }
    for (int k = 0; k < 2; ++k) {
      const int which = k == 0 ? first : 1 - first;
      const ThreadsRun all = RunThreads(threads, window_ms / kRounds, actions[which], at_thread_end);
      all_actions[which] += static_cast<double>(all.actions);
      middle_actions[which] += static_cast<double>(all.median);
      all_seconds[which] += all.seconds;
      (which == 0 ? rows.last_product : rows.last_limit) = all;
    }
  }
  double scaling[2];
  for (int which = 0; which < 2; ++which) {
    scaling[which] = (middle_actions[which] / all_seconds[which]) / (single_actions[which] / single_seconds[which]);
  }
  rows.product_scaling.push_back(scaling[0]);
  rows.limit_scaling.push_back(scaling[1]);
  rows.relative.push_back(scaling[0] / scaling[1]);
  rows.product_rates.push_back(all_actions[0] / all_seconds[0]);
  rows.product_thread_actions = static_cast<long>(all_actions[0]);
}

// For PairedThreadRepetition's at_thread_end where the counting is built into
// the bench program: what the DLL's thread-detach notice does. Without it
// every thread past the first few hundred of the windows counted through the
// shared slots.
inline void GiveBackCountingSlot() { ReleaseCountingSlot(CurrentThreadId()); }

inline void PrintPairedThreadRow(const std::string& name, unsigned threads, const PairedThreadRows& rows,
                                 double goal) {
  const double relative = Median(rows.relative);
  const double rate = Median(rows.product_rates);
  PrintRow(name + ": scaling from 1 to " + std::to_string(threads) + " threads, product over limit (" +
               rows.load_before + " before, " + rows.load_after + " after)",
           "product " + Format("%.2f", Median(rows.product_scaling)) + Format(" (%.0f /s", rate) + " from " +
               std::to_string(threads) + " threads; a thread's count " + std::to_string(rows.last_product.fewest) +
               " to " + std::to_string(rows.last_product.most) + " in the last window)",
           "limit " + Format("%.2f", Median(rows.limit_scaling)) + " (a thread's count " +
               std::to_string(rows.last_limit.fewest) + " to " + std::to_string(rows.last_limit.most) + ")",
           Format("%.2f", relative) + Format(" (repetitions %.2f", *std::min_element(rows.relative.begin(), rows.relative.end())) +
               Format(" to %.2f)", *std::max_element(rows.relative.begin(), rows.relative.end())),
           Format("at least %.2f", goal), relative >= goal);
}

// A benchmark also checks that each case did what it claims to measure; a
// failed check makes the program fail.
inline bool& CheckFailed() {
  static bool failed = false;
  return failed;
}
inline void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "bench: check failed: %s\n", what);
  CheckFailed() = true;
}

}  // namespace halden::bench
