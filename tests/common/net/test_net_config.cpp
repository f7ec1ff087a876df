// The net_ settings: registration, what a change does, and what never reaches the config file.
#include <gtest/gtest.h>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/net/net.h"
#include "support/engine_fixture.h"

namespace {

class NetConfig : public ::testing::Test {
 protected:
  // What registration does depends on what was there before: start from no cvars.
  void SetUp() override {
    test::ResetCoreServices();
    test::StartCoreServices();
  }
  void TearDown() override { NET_Shutdown(); }
};

TEST_F(NetConfig, SettingsRegisterWithTheirDefaultsAndFlags) {
  test::PrintCapture capture;
  Cvar_SetForced("net_enabled", "0");
  NET_Startup();
  struct Case {
    const char* name;
    const char* value;
    int flags;
  } cases[] = {
      {"net_enabled", "0", CVF_CONFIG | CVF_LATCHED},
      {"net_mcast6addr", "ff04::6b65:6c76:6f72:6b76", CVF_CONFIG | CVF_LATCHED},
      {"net_mcast6iface", "0", CVF_CONFIG | CVF_LATCHED},
      {"net_socksEnabled", "0", CVF_CONFIG | CVF_LATCHED},
      {"net_socksServer", "", CVF_CONFIG | CVF_LATCHED},
      {"net_socksPort", "1080", CVF_CONFIG | CVF_LATCHED},
      {"net_socksUsername", "", CVF_CONFIG | CVF_LATCHED},
      {"net_socksPassword", "", CVF_LATCHED | CVF_SECRET},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(Cvar_ReadString(c.name), c.value) << c.name;
    EXPECT_EQ(Cvar_ReadFlags(c.name) & ~CVF_USER_CREATED, c.flags) << c.name;
  }
  // With networking off no socket opens and nothing else is registered.
  EXPECT_EQ(NET_LocalPort(ADDR_IPV4), 0);
  EXPECT_EQ(capture.Text(), "Winsock Initialized\n");
}

TEST_F(NetConfig, PasswordSetWithSetaIsNotArchived) {
  Cmd_ExecuteLine("seta net_socksPassword hunter2");
  ASSERT_TRUE(Cvar_ReadFlags("net_socksPassword") & CVF_CONFIG);
  Cvar_SetForced("net_enabled", "0");
  NET_Startup();
  EXPECT_STREQ(Cvar_ReadString("net_socksPassword"), "hunter2");
  EXPECT_FALSE(Cvar_ReadFlags("net_socksPassword") & CVF_CONFIG);
}

TEST_F(NetConfig, ChangedSettingReopensTheSockets) {
  test::PrintCapture capture;
  Cvar_SetForced("net_enabled", "1");
  Cvar_SetForced("net_port", "-1");
  NET_Startup();
  const int first = NET_LocalPort(ADDR_IPV4);
  ASSERT_NE(first, 0);
  // Unchanged settings leave the open sockets alone.
  NET_ApplyConfig(true);
  EXPECT_EQ(NET_LocalPort(ADDR_IPV4), first);
  EXPECT_EQ(Cvar_ReadInteger("net_port"), first);

  // net_port now holds the bound port; a change of a watched setting opens again from it.
  Cvar_SetForced("net_mcast6iface", "1");
  NET_ApplyConfig(true);
  EXPECT_EQ(NET_LocalPort(ADDR_IPV4), first);
  const std::string text = capture.Text();
  EXPECT_NE(text.find("Opening IP socket: localhost:" + std::to_string(first)), std::string::npos) << text;

  NET_ApplyConfig(false);
  EXPECT_EQ(NET_LocalPort(ADDR_IPV4), 0);
}

}  // namespace
