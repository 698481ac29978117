// Provides a single function that returns 0 and touches no state.
int nuvra_platform_placeholder_() { return 0; }
