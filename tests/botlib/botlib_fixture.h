// The bot library under test: bound to a fake host, with the library-wide state (variables,
// global defines, source handles, the log) cleared after each test and every zone block
// the library took checked to be given back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "botlib/bl_libvar.h"
#include "botlib/bl_local.h"
#include "botlib/bl_log.h"
#include "botlib/bl_precomp.h"
#include "support/botlib_host.h"

namespace test {

class BotLibTest : public ::testing::Test {
 protected:
  void SetUp() override { api = host.Bind(); }

  void TearDown() override {
    ResetBotLib(api);
    EXPECT_EQ(host.LiveZoneBlocks(), 0) << "the library kept zone blocks";
    EXPECT_EQ(host.LiveFiles(), 0) << "the library kept files open";
  }

  FakeBotHost host;
  botlib_api_t* api = nullptr;
};

}  // namespace test
