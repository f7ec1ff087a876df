// Before each test the collision model forgets its level, its counters and its cvars, as in
// a new process (the core services are reset after it).
#include "collision/cm.h"
#include "support/engine_fixture.h"

namespace {
const test::ServiceReset collisionReset(CM_ResetForTests);
}  // namespace
