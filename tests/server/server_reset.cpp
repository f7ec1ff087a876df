// Before each test the server forgets its records, its bot library and its commands, as in
// a new process (the core services are reset after it).
#include "server/server.h"
#include "support/engine_fixture.h"

namespace {
const test::ServiceReset serverReset(SV_ResetForTests);
}  // namespace
