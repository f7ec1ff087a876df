// Puts the client's records, settings and input back before every test of the binary.
#include "client/client.h"
#include "support/engine_fixture.h"

namespace {

const test::ServiceReset clientReset(CL_ResetForTests);

}  // namespace
