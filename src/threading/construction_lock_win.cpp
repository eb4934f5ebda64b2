#include "threading/construction_lock_win.h"

#include <boost/thread/win32/basic_timed_mutex.hpp>

#include "threading/lock_rank.h"

namespace halden {

namespace {

// Constant-initialised: no constructor has to run before the first lock.
boost::detail::basic_timed_mutex g_construction_lock = BOOST_BASIC_TIMED_MUTEX_INITIALIZER;

}  // namespace

ConstructionGuard::ConstructionGuard() {
  NoteLockTaking(&g_construction_lock, LockRank::kConstruction, false);
  g_construction_lock.lock();
}

ConstructionGuard::~ConstructionGuard() {
  NoteLockReleasing(&g_construction_lock, LockRank::kConstruction);
  g_construction_lock.unlock();
}

}  // namespace halden
