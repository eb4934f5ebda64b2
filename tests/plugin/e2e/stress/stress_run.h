#pragma once
// One stress run: many agent threads send every kind of action while a writer
// reloads both lists and a flipper flips both switches, one at a time. It
// keeps what was sent and how each switch stood meanwhile, then what the
// framework double and the diagnostic log got, for the tests to check.
#include <cstdint>
#include <string>
#include <vector>

#include "agent/process_win.h"
#include "doubles/ascore/ascore_record.h"
#include "stress_actions.h"

namespace halden::testing::stress {

constexpr int kAgentThreads = 16;

// Per kind, over the calls of the agent threads (and the writer's probes).
struct Counts {
  std::uint64_t sent[kKinds] = {};
  std::uint64_t known_on[kKinds] = {};   // the switch was on for the whole call
  std::uint64_t known_off[kKinds] = {};  // the switch was off for the whole call
  std::uint64_t rejected[kKinds] = {};   // Notify gave 0
};

struct StressRun {
  std::string setup_problem;       // empty when the run went ahead
  std::uint32_t first_result = 0;  // Notify's answer to the first action, which initialises
  bool writer_gave_up = false;
  std::string writer_problem;
  std::uint64_t reloads = 0;  // of both lists during the run, the warm-up's not counted
  std::uint64_t flips = 0;
  double seconds = 0;
  Counts counts;
  doubles::AscoreRecording recorded;
  RecordedItems items;
  std::vector<std::u16string> log_lines;  // written since the run began
  std::u16string log_rest;                // what follows the last line end
  bool log_cut = false;                   // the log was cut back meanwhile
  ProcessMemory before;
  ProcessMemory after;
};

// The run, made at the first call (HALDEN_STRESS_SECONDS long, 2 s unless set)
// and summed up on standard output; later calls give the same.
const StressRun& TheRun();

}  // namespace halden::testing::stress
