// The module's one unload sequence. Its object is built before every other
// static object of the module and destroyed after all of them, so its
// destructor alone decides what goes in which order when the agent unloads
// the plug-in or the process ends:
//   1. the process-wide objects, in UnloadOrder (common/process_wide.h): the
//      collector first, whose stop writes the statistics line and ends the
//      watcher; the logger and the clock last;
//   2. the standard streams' final flush, which may still ask the exception
//      runtime for its per-thread record;
//   3. the runtime's TLS slots (runtime_teardown_win.h).
// When the watcher had to be abandoned, step 1 keeps every object and step 3
// keeps the slots: that thread may use any of them for the rest of the process.
//
// The other static destructors run before step 1, while the watcher may still
// run: none of the module's own statics has one (every holder is constant-
// initialised, trivially destroyed storage), and what the runtime and jsoncpp
// make on first use that the watcher or step 1 may reach is made below, before
// this object's destructor is registered, so it goes after it.
#include <ios>
#include <optional>

#include <json/value.h>

#include "common/process_wide.h"
#include "plugin/runtime_teardown_win.h"

namespace halden {
namespace {

class UnloadSequence {
 public:
  UnloadSequence() {
    streams_.emplace();
    // jsoncpp's null value, which the whitelist's parsing returns for a
    // missing member; otherwise first made by jsoncpp's own static objects,
    // and destroyed before step 1.
    (void)Json::Value::nullSingleton();
  }
  UnloadSequence(const UnloadSequence&) = delete;
  UnloadSequence& operator=(const UnloadSequence&) = delete;

  ~UnloadSequence() {
    g_process_objects.UnloadAll();
    streams_.reset();
    if (!ProcessObjectsKept()) ReleaseRuntimeTlsSlots();
  }

 private:
  // The last of the streams' holders to go: its end flushes them.
  std::optional<std::ios_base::Init> streams_;
};

// 101: the first priority open to programs, so constructed first and destroyed last.
__attribute__((init_priority(101))) UnloadSequence g_unload_sequence;

}  // namespace
}  // namespace halden
