// The loopback test server's driver, shared with the API tests.
#include "tests/api/support/loopback_server.cpp"
