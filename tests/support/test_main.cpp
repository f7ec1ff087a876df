// The main of every unit-test binary. A binary runs whole in one process, in any order, so
// before each test the state that one test may leave to the next is put back: the error
// repeat history (quick errors of one test must not count as repeats of another's), the
// hooks into the layers above, and print capture.
#include <gtest/gtest.h>

#include "support/engine_fixture.h"

namespace {

class ResetBetweenTests : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { test::ResetServiceState(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetBetweenTests);
  return RUN_ALL_TESTS();
}
