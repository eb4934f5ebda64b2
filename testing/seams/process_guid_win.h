#pragma once
// Tests' way to the GUID provider's end (records/process_guid_win.cpp defines it).

namespace halden {

// Runs the unload-time destruction now, so tests can reach the dead reference.
void DestroyProcessGuidProviderForTest();

}  // namespace halden
