#pragma once
// The whitelist watcher: owns the IP and domain lists in force and reloads
// each from the whitelist file when the agent signals its change event. Its
// wait loop runs on the collector's actor.
#include <cstdint>
#include <string>

#include "common/win32.h"
#include "threading/actor_win.h"
#include "threading/locker_cs_win.h"
#include "whitelist/whitelist_check.h"
#include "whitelist/whitelist_file.h"
#include "whitelist/whitelist_lists.h"

namespace halden {

// Work the watcher's thread does every interval_ms while it runs, between
// its waits; none when run is null. In the phase that looks for the change
// events it comes up to a second late.
struct PeriodicTask {
  DWORD interval_ms = 0;
  void (*run)() = nullptr;
};

class WhitelistWatcher {
 public:
  // reload_retry: how a reload retries opening a file its writer holds.
  explicit WhitelistWatcher(const OpenRetry& reload_retry, PeriodicTask periodic = {});
  WhitelistWatcher(const WhitelistWatcher&) = delete;
  WhitelistWatcher& operator=(const WhitelistWatcher&) = delete;
  ~WhitelistWatcher();

  // What the builders ask; any thread, at any time.
  IWhitelistCheck& lists() { return lists_; }

  // Before the loop runs: finds the file, makes the stop event and loads both
  // lists. False (with its line, and nothing loaded) when the event cannot be made.
  bool Prepare();
  // The wait loop, on the actor's thread: reloads a list when its change
  // event fires, pacing reloads, until the stop event.
  void Run(Actor& actor);
  // Asks the loop to end; any thread.
  void SignalStop();
  // Closes the stop event. Never while a loop may still wait on it.
  void CloseStopEvent();

 private:
  // Loads one list from the file and replaces the one in force; a list that
  // cannot be read keeps the one in force.
  std::int32_t LoadIpList();
  std::int32_t LoadDomainList();
  // Reads one kind's list; false when the file could not be read.
  bool ReadList(const char* kind, WhitelistList& list, std::int32_t* result, FileMd5* md5);
  // Runs the periodic task when it is due; the time until it is due next.
  DWORD RunPeriodicTaskIfDue();

  const OpenRetry reload_retry_;
  const PeriodicTask periodic_;
  DWORD periodic_last_ = 0;  // the watcher's thread only
  JxLockerCSEx host_cache_lock_{LockRank::kHostCache};
  WhitelistLists lists_{host_cache_lock_};
  std::u16string whitelist_path_;
  std::int32_t ip_list_loaded_ = 0;
  std::int32_t domain_list_loaded_ = 0;
  HANDLE stop_event_ = nullptr;
};

}  // namespace halden
