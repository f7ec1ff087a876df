// The sound front end: start-up with sound disabled, the backend table's check, and every
// call returning at once while no backend runs.
#include <cstring>
#include <string>

#include "client/snd_backend.h"
#include "client/snd_fixture.h"
#include "common/cmd.h"

namespace {

class FrontEndTest : public test::SoundFilesTest {
 protected:
  void TearDown() override {
    S_ShutdownSoundSystem();
    Cvar_SetForced("s_initsound", "1");
    SoundFilesTest::TearDown();
  }
};

bool CommandExists(const char* name) {
  bool found = false;
  static const char* wanted;
  static bool* result;
  wanted = name;
  result = &found;
  Cmd_VisitNames([](const char* n) {
    if (!strcmp(n, wanted)) *result = true;
  });
  return found;
}

TEST_F(FrontEndTest, DisabledSoundRegistersNoCommandsAndEveryCallReturns) {
  Cvar_SetForced("s_initsound", "0");
  test::PrintCapture capture;
  S_InitSoundSystem();
  const std::string startup = "------ Initializing Sound ------\nSound disabled.\n--------------------------------\n";
  EXPECT_EQ(capture.Text(), startup);
  for (const char* name : {"play", "music", "s_list", "s_stop", "s_info"}) {
    EXPECT_FALSE(CommandExists(name)) << name;
  }
  EXPECT_EQ(Cvar_Lookup("s_useOpenAL"), nullptr);
  EXPECT_EQ(S_RegisterSfx("sound/x.wav", 0), 0);
  const vec3f_t origin = {0, 0, 0};
  const axis3f_t axis = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  S_PlaySound(nullptr, 5000, 0, 3);  // no backend: not even the entity check runs
  S_PlayLocalSound(1, 0);
  S_SetLoopingSound(-1, origin, origin, 1);
  S_SetListener(0, origin, axis, 0);
  S_PushRawSamples(0, 10, 22050, 2, 2, nullptr, 1.0f);
  S_RunSoundFrame();
  S_ClearOutputBuffer();
  EXPECT_EQ(capture.Text(), startup);
}

TEST_F(FrontEndTest, ValidationWantsEverySlot) {
  soundbackend_t table{};
  EXPECT_EQ(S_ValidateBackend(&table), 0);
  void (*slots[SOUNDBACKEND_SLOTS])();
  for (auto& slot : slots) slot = [] {};
  memcpy(&table, slots, sizeof(table));
  EXPECT_EQ(S_ValidateBackend(&table), 1);
  for (int i = 0; i < SOUNDBACKEND_SLOTS; i++) {
    soundbackend_t missing = table;
    memset(reinterpret_cast<char*>(&missing) + i * sizeof(void (*)()), 0, sizeof(void (*)()));
    EXPECT_EQ(S_ValidateBackend(&missing), 0) << "slot " << i;
  }
}

}  // namespace
