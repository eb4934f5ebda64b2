// The module's entry. Only a thread's end matters here; the loader lock is
// held, so it does no more than give back the thread's counting slot.
#include "common/thread_id.h"
#include "common/win32.h"
#include "env/action_statistics.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_THREAD_DETACH) halden::ReleaseCountingSlot(halden::CurrentThreadId());
  return TRUE;
}
