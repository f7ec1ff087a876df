// Shared helpers of the collision tests: engine services, and the text of a drop error.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/cvar.h"
#include "common/error.h"
#include "support/engine_fixture.h"

namespace cmtest {

class CollisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartCoreServices();
    Com_ResetErrorHistory();
  }
};

// The message of the drop error that body raises, or "(none)" when it returns normally.
template <class Body>
std::string DropMessage(Body&& body) {
  Com_ResetErrorHistory();
  Cvar_SetForced("com_errorMessage", "");
  const int level = test::CatchError(body);
  if (level == -1) {
    return "(none)";
  }
  EXPECT_EQ(level, ERRC_DROP);
  return Cvar_ReadString("com_errorMessage");
}

}  // namespace cmtest
