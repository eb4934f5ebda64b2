#pragma once
// The TLS slots that the statically linked runtime takes per load and never
// gives back (runtime_teardown_win.cpp records them).

namespace halden {

// Frees every slot recorded and not yet freed. Only once no code of the
// module can run again: the last step of the unload sequence.
void ReleaseRuntimeTlsSlots();

}  // namespace halden
