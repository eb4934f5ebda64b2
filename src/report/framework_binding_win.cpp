#include "report/framework_binding_win.h"

#include <deque>
#include <utility>

#include "common/agent_contract.h"
#include "env/action_statistics.h"
#include "env/diagnostic_log.h"
#include "report/report.h"

namespace halden {

namespace {

// Process-wide, for the statistics; relaxed: each is a count on its own.
std::atomic<std::uint32_t> g_held{0};
std::atomic<std::uint32_t> g_dropped{0};
std::atomic<std::uint32_t> g_submitted{0};
std::atomic<std::uint32_t> g_waiting{0};

void Count(std::atomic<std::uint32_t>& counter, std::size_t n) {
  counter.fetch_add(static_cast<std::uint32_t>(n), std::memory_order_relaxed);
}

// Submits what is held in the order it was made, and publishes the interface
// only once nothing is left, under the queue's lock: a report that finds the
// interface published is newer than every held one.
void SubmitHeldAndPublish(FrameworkBinding& binding, framework::IReportFramework* bound) {
  std::size_t submitted = 0;
  std::size_t dropped = 0;
  for (;;) {
    std::deque<HeldReports::Report> batch;
    {
      auto guard = Acquire(binding.held_lock);
      if (binding.held.empty()) {
        dropped += std::exchange(binding.held_dropped, 0);
        binding.framework.store(bound, std::memory_order_release);
        break;
      }
      batch = binding.held.TakeAll();
      dropped += std::exchange(binding.held_dropped, 0);
      g_waiting.store(0, std::memory_order_relaxed);
    }
    for (const HeldReports::Report& report : batch) {
      SubmitReportContent(bound, report.content.c_str(), report.content.size(), report.type);
      ++submitted;
    }
    Count(g_submitted, batch.size());
  }
  if (submitted == 0 && dropped == 0) return;
  if (dropped == 0) {
    Logger().Log(kLogTrace, u"Submitted %d reports held while no reporting framework was bound",
                 static_cast<int>(submitted));
  } else {
    Logger().Log(kLogWarning,
                 u"Submitted %d reports held while no reporting framework was bound; %d older ones were dropped",
                 static_cast<int>(submitted), static_cast<int>(dropped));
  }
}

// The module's completion: InitASFramework stores its interface before it may
// have finished setting it up, so it writes into a local, and other threads
// see the interface only once it has returned, with everything it did before.
bool CompleteFramework(void* export_address, void* context, CompanionVerdict* why) {
  auto& binding = *static_cast<FrameworkBinding*>(context);
  const auto init = reinterpret_cast<framework::InitASFrameworkFn>(export_address);
  framework::IReportFramework* bound = nullptr;
  init(nullptr, &bound);
  if (!bound) {
    why->failure = CompanionFailure::kNoInterface;
    return false;
  }
  SubmitHeldAndPublish(binding, bound);
  return true;
}

}  // namespace

FrameworkBinding::FrameworkBinding(std::size_t held_bound)
    : module(agent::kFrameworkModule, agent::kFrameworkInitExport, CompanionNotes::Style::kCompanion,
             &CompleteFramework, this),
      held(held_bound) {}

FrameworkBinding::~FrameworkBinding() {
  std::size_t waiting = 0;
  {
    auto guard = Acquire(held_lock);
    waiting = held.size();
    held.TakeAll();
    g_waiting.store(0, std::memory_order_relaxed);
  }
  if (waiting == 0) return;
  Logger().Log(kLogWarning, u"%d held reports were never submitted: no trusted reporting framework was bound",
               static_cast<int>(waiting));
}

framework::IReportFramework* BindFramework(FrameworkBinding& binding) {
  if (framework::IReportFramework* bound = ReportFramework(binding)) return bound;
  binding.module.Bind();
  return ReportFramework(binding);
}

void HoldReport(FrameworkBinding& binding, std::string content, std::int32_t type) {
  framework::IReportFramework* bound = nullptr;
  {
    auto guard = Acquire(binding.held_lock);
    bound = ReportFramework(binding);
    if (!bound) {
      const std::size_t dropped = binding.held.Add(std::move(content), type);
      binding.held_dropped += dropped;
      Count(g_held, 1);
      Count(g_dropped, dropped);
      CountHeldReports(1, dropped);
      g_waiting.store(static_cast<std::uint32_t>(binding.held.size()), std::memory_order_relaxed);
      return;
    }
  }
  SubmitReportContent(bound, content.c_str(), content.size(), type);
}

HeldReportTotals ReadHeldReportTotals() {
  HeldReportTotals totals;
  totals.held = g_held.load(std::memory_order_relaxed);
  totals.dropped = g_dropped.load(std::memory_order_relaxed);
  totals.submitted = g_submitted.load(std::memory_order_relaxed);
  totals.waiting = g_waiting.load(std::memory_order_relaxed);
  return totals;
}

}  // namespace halden
