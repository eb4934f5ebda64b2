/* A companion module with a dependency of its own, resolved by the loader. */
__declspec(dllimport) int HaldenEnvDepValue(void);

__declspec(dllexport) int HaldenEnvImporterValue(void) { return HaldenEnvDepValue() + 1; }
