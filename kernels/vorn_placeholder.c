/* Returns zero and touches no state, so calling it changes nothing. */
int vorn_placeholder_(void) { return 0; }
