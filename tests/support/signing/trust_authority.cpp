// Trusts the test authority of the signed stand-in setup in this Wine
// prefix's machine root store, for the run against the loopback server.
#include "signed_setup.h"

int wmain() { return zm_test::trust_test_authority() ? 0 : 1; }
