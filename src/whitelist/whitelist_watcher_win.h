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

class WhitelistWatcher {
 public:
  // reload_retry: how a reload retries opening a file its writer holds.
  explicit WhitelistWatcher(const OpenRetry& reload_retry);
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
  bool ReadList(const char* kind, WhitelistList& list, std::int32_t* result);

  const OpenRetry reload_retry_;
  JxLockerCSEx host_cache_lock_;
  WhitelistLists lists_{host_cache_lock_};
  std::u16string whitelist_path_;
  std::int32_t ip_list_loaded_ = 0;
  std::int32_t domain_list_loaded_ = 0;
  HANDLE stop_event_ = nullptr;
};

}  // namespace halden
