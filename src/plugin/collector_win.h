#pragma once
// The process-wide collector: initialisation, dispatch of the agent's action
// records, and the actor that the whitelist watcher runs on.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/agent_contract.h"
#include "common/process_wide.h"
#include "common/win32.h"
#include <json/value.h>

#include "env/action_statistics.h"
#include "env/identity_win.h"
#include "env/shared_block_win.h"
#include "env/user_name.h"
#include "records/action_records.h"
#include "records/record_builders.h"
#include "records/process_guid_win.h"
#include "report/framework_binding_win.h"
#include "threading/actor_win.h"
#include "threading/locker_cs_win.h"
#include "whitelist/whitelist_watcher_win.h"

namespace halden {

class CNetActionColletction;
// At unload, first of the process-wide objects: the statistics line, then the
// collector's Stop. False (with its ERROR line, the module pinned) when the
// watcher had to be abandoned; the collector is destroyed only after a true.
bool StopCollectorAtUnload(CNetActionColletction& collector);

class CNetActionColletction final : public IActorCallBack {
 public:
  // Constructs the collector on first use; throws when construction fails.
  // Inline, like Dispatch's test of the switch: a switched-off action is
  // little more than the two, and their calls were a sixth of it.
  static CNetActionColletction& Instance() {
    if (CNetActionColletction* existing = collector_.get()) return *existing;
    return Construct();
  }

  // The one-time initialisation; later calls return true at once (inline:
  // every action asks, and the call was a tenth of a switched-off one).
  bool Init() { return init_done_.load(std::memory_order_acquire) || InitOnce(); }
  // Classifies the record, builds and reports it; false for an unknown kind or
  // a record the builder rejected.
  bool Dispatch(const void* record) {
    if (!record) return RejectUnknownAction();
    std::uint32_t leading;
    std::memcpy(&leading, record, sizeof leading);
    const ActionKind kind = ClassifyAction(leading);
    if (kind == ActionKind::kUnknown) return RejectUnknownAction();
    const bool socket = kind == ActionKind::kSocket;
    // Another process writes the switches at any time: read this kind's once.
    if (EnableWord(socket ? agent::kSocketSwitchWord : agent::kDnsSwitchWord) == 0) {
      CountAction(socket ? Counted::kSocketSwitchedOff : Counted::kDnsSwitchedOff);
      return true;
    }
    return BuildAndReport(record, kind);
  }

  void OnActivate(Actor* actor) override;

  CNetActionColletction(const CNetActionColletction&) = delete;
  CNetActionColletction& operator=(const CNetActionColletction&) = delete;

 private:
  friend class ProcessWide<CNetActionColletction>;
  friend bool StopCollectorAtUnload(CNetActionColletction& collector);

  CNetActionColletction();
  // Only after Stop returned true: no thread uses a member any more, so the
  // order of their declarations carries no meaning.
  ~CNetActionColletction() = default;

  static ProcessWide<CNetActionColletction> collector_;
  // The slow halves of Instance, Init and Dispatch, out of line: an action
  // whose switch is off, or any action after the first, pays for no frame of
  // theirs.
  [[gnu::noinline]] static CNetActionColletction& Construct();
  // Counts and logs a record of no known kind; cold and apart, so that the
  // dispatch of a good record sets up no frame for it.
  [[gnu::cold, gnu::noinline]] static bool RejectUnknownAction();
  [[gnu::noinline]] bool InitOnce();
  [[gnu::noinline]] bool BuildAndReport(const void* record, ActionKind kind);
  // Keeps the report until a trusted framework is bound; off the reported path.
  [[gnu::cold, gnu::noinline]] void HoldUnbound(const LogRecord& log, std::int32_t type);
  std::uint32_t EnableWord(int index) const {
    const volatile std::uint32_t* view = shared_.block.view;
    return view ? view[index] : 0;
  }
  LogBuildContext BuildContext();
  bool _VistrelInfoToJson(const void* record, LogRecord& log, bool* report);
  bool _VistrelInfoExToJson(const void* record, LogRecord& log, bool* report);
  // Ends the collector's one thread, in this order: the watcher is told to
  // stop, the actor waits for its worker, the watcher's stop event is closed.
  // False, with nothing closed, when the worker had to be abandoned: it may
  // still use any member.
  bool Stop();

  // Unmaps the block when the collector goes.
  struct MappedBlock {
    SharedBlock block;
    MappedBlock() { MapSharedBlock(block); }
    ~MappedBlock() { UnmapSharedBlock(block); }
  };

  WhitelistWatcher watcher_;
  UserNameSource user_names_{&GetUserName};
  FrameworkBinding framework_;
  std::int32_t initialised_ = 0;
  MappedBlock shared_;
  Actor actor_;
  ProcessGuidSource guids_;

  // Serialises Init, so that no dispatch tests a list while Init loads it.
  JxLockerCSEx init_lock_{LockRank::kCollectorInit};
  std::atomic<bool> init_done_{false};
};

}  // namespace halden
