/* A dependency of the importer below; each test decides where it lies. */
__declspec(dllexport) int HaldenEnvDepValue(void) { return 41; }
