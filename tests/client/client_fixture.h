// Test support for the client: engine services with the hunk and the module manager, the
// client's records cleared, and a recording renderer loaded as the client's renderer.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/cl_local.h"
#include "support/engine_fixture.h"
#include "support/recording_renderer.h"

namespace cltest {

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the recording renderer through the client's renderer host and starts it.
  void StartRenderer();
  // The level of the error raised by body (-1 when none) and its text.
  int ErrorOf(const std::function<void()>& body, std::string* message = nullptr);

  test::RecordingRenderer renderer_;
};

}  // namespace cltest
