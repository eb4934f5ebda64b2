#pragma once
// What the agent threads of a stress run send: socket and DNS actions that the
// whitelist drops always, never, or only in one of its two versions, a DNS
// record the plug-in cannot read, and two probes that tell the writer which
// version is in force. And how each recorded item is told back to its kind.
#include <cstdint>
#include <string>
#include <vector>

#include "agent/record_builder.h"
#include "doubles/ascore/ascore_record.h"

namespace halden::testing::stress {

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
// The kinds the agent threads send in every round; the probes are the writer's.
constexpr int kAgentKinds = kBrokenHost + 1;

extern const char* const kKindNames[kKinds];
bool IsSocket(int kind);

// A version of both lists; "always" entries are in every version, the toggled
// ones only in A, and the "never" actions match nothing in either.
extern const char kListA[];
extern const char kListB[];

// Each probe's command appears once in each of its items.
extern const char kSocketProbeCommand[];
extern const char kDnsProbeCommand[];

// One record of each kind, alive as long as this object.
class Actions {
 public:
  Actions();
  const void* Record(int kind) const;

 private:
  TextStore store_;
  SocketRecord socket_[kKinds] = {};
  DnsRecord dns_[kKinds] = {};
};

// Items recorded per kind; [kKinds] counts the broken ones, whose problems
// (the first few) say what was wrong.
struct RecordedItems {
  std::uint64_t per_kind[kKinds + 1] = {};
  std::vector<std::string> problems;
};
RecordedItems CountItems(const doubles::AscoreRecording& recording);

}  // namespace halden::testing::stress
