/* The smallest module worth signing: one export a test can call to see that
   the module it loaded is this one. */
__declspec(dllexport) int HaldenSampleModuleId(void) { return 0x48434e4c; }
