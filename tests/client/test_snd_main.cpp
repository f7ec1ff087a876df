// The sound front end: start-up with sound disabled, the backend table's check, and every
// call returning at once while no backend runs.
#include <cstring>
#include <string>

#include "client/snd_backend.h"
#include "client/snd_fixture.h"
#include "client/snd_mix_fixture.h"
#include "common/files/fs_local.h"
#include "common/cmd.h"

namespace {

// Tests here choose for themselves whether and how to start the system. Teardown sets s_initsound
// back to 1, so that a test that disabled sound does not silence those after it.
class FrontEndTest : public test::SoundFilesTest {
 protected:
  void TearDown() override {
    S_ShutdownSoundSystem();
    Cvar_SetForced("s_initsound", "1");
    SoundFilesTest::TearDown();
  }
};

// The visitor is a lambda without captures, so it can reach the name and the result only through
// statics. Both are set again on each call, since result points at a local that is gone when the
// function returns.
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
  // Compared as a whole here and again at the end, so a single extra line from any of the calls in
  // between fails the test.
  const std::string startup = "------ Initializing Sound ------\nSound disabled.\n--------------------------------\n";
  EXPECT_EQ(capture.Text(), startup);
  for (const char* name : {"play", "music", "s_list", "s_stop", "s_info"}) {
    EXPECT_FALSE(CommandExists(name)) << name;
  }
  EXPECT_EQ(S_RegisterSfx("sound/x.wav", 0), 0);
  const vec3f_t origin = {0, 0, 0};
  const axis3f_t axis = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  S_PlaySound(nullptr, 5000, 0, 3);  // no backend: not even the entity check runs
  S_PlayLocalSound(1, 0);
  // With a backend running, entity -1 raises a drop error; here it must pass unnoticed, like the
  // null samples pushed below.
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
  // The table is treated as a plain array of function pointers. The copy below takes sizeof(table)
  // bytes from this array, so the struct must hold exactly SOUNDBACKEND_SLOTS pointers and nothing
  // else.
  void (*slots[SOUNDBACKEND_SLOTS])();
  for (auto& slot : slots) slot = [] {};
  memcpy(&table, slots, sizeof(table));
  EXPECT_EQ(S_ValidateBackend(&table), 1);
  for (int i = 0; i < SOUNDBACKEND_SLOTS; i++) {
    // Starts from the full table each time, so exactly one slot is empty and a slot the check
    // forgets is named in the failure.
    soundbackend_t missing = table;
    memset(reinterpret_cast<char*>(&missing) + i * sizeof(void (*)()), 0, sizeof(void (*)()));
    EXPECT_EQ(S_ValidateBackend(&missing), 0) << "slot " << i;
  }
}

class MixerFrontEndTest : public test::MixerTest {
 protected:
  void SetUp() override {
    MixerTest::SetUp();
    Start();
  }
  // Runs from the highest entry down because free channels are handed out in that order, so on a
  // fresh mixer the list shows sounds in the order they started.
  static std::vector<std::pair<std::string, int>> Playing() {
    std::vector<std::pair<std::string, int>> out;
    for (int i = MIX_CHANNELS - 1; i >= 0; i--) {
      if (mix_channels[i].sfx) out.emplace_back(mix_channels[i].sfx->name, mix_channels[i].entityChannel);
    }
    return out;
  }
};

TEST_F(MixerFrontEndTest, StartsTheMixerWhenAskedAndRegistersTheCommands) {
  EXPECT_STREQ(Cvar_ReadString("s_backend"), "base");
  for (const char* name : {"play", "music", "s_list", "s_stop", "s_info"}) {
    EXPECT_TRUE(CommandExists(name)) << name;
  }
  // The commands have to go with the system, or they would stay callable with no backend behind
  // them.
  S_ShutdownSoundSystem();
  for (const char* name : {"play", "music", "s_list", "s_stop", "s_info"}) {
    EXPECT_FALSE(CommandExists(name)) << name;
  }
  test::PrintCapture capture;
  S_InitSoundSystem();
  EXPECT_TRUE(mix_started);
  EXPECT_NE(capture.Text().find("----- Sound Info -----\n"), std::string::npos);
  EXPECT_NE(capture.Text().find("Sound initialization successful.\n--------------------------------\n"), std::string::npos);
}

TEST_F(MixerFrontEndTest, PlayCommandAddsWavToNamesWithoutADot) {
  Wavmaker("sound/one.wav", {"fmt:1:22050:16", "data:seq:500"});
  Wavmaker("sound/two.wav", {"fmt:1:22050:16", "data:seq:500"});
  // The first name gains ".wav" and the last is used as it is. The one in the middle has no file:
  // it takes no channel and does not stop the names after it.
  Cmd_ExecuteLine("play sound/one sound/missing sound/two.wav");
  EXPECT_EQ(Playing(), (std::vector<std::pair<std::string, int>>{{"sound/one.wav", 6}, {"sound/two.wav", 6}}));
  for (const mixchannel_t& ch : mix_channels) {
    if (ch.sfx) {
      EXPECT_EQ(ch.entityNum, mix_listenerEntity);
    }
  }
}

TEST_F(MixerFrontEndTest, MusicCommand) {
  Wavmaker("music/a.wav", {"fmt:2:22050:16", "data:seq:500"});
  test::PrintCapture capture;
  Cmd_ExecuteLine("music");
  Cmd_ExecuteLine("music a b c");
  // No argument and three arguments each print the usage line once and start nothing.
  EXPECT_EQ(capture.Text(), "music <musicfile> [loopfile]\nmusic <musicfile> [loopfile]\n");
  EXPECT_FALSE(S_Mix_MusicPlaying());
  Cmd_ExecuteLine("music music/a.wav");
  EXPECT_TRUE(S_Mix_MusicPlaying());
  // With a single argument the track is its own loop.
  EXPECT_STREQ(S_Mix_MusicLoopName(), "music/a.wav");
  Cmd_ExecuteLine("music music/a.wav music/b.wav");
  EXPECT_STREQ(S_Mix_MusicLoopName(), "music/b.wav");
  Cmd_ExecuteLine("s_stop");
  EXPECT_FALSE(S_Mix_MusicPlaying());
}

TEST_F(MixerFrontEndTest, MinimizedWindowSilencesInsteadOfMixing) {
  const soundhandle_t h = Sound("sound/one.wav", 5000);
  Cvar_SetForced("s_muteWhenMinimized", "1");
  Cvar_SetForced("com_minimized", "1");
  S_PlayLocalSound(h, 0);
  Play(1000);
  now_ += 50;
  S_RunSoundFrame();
  EXPECT_TRUE(Playing().empty());
  // Nothing was painted at all: the frame clears the sounds instead of mixing them at zero volume.
  EXPECT_EQ(mix_paintedTime, 0);
  Cvar_SetForced("com_minimized", "0");
  // The sound has to be started again, because the one from before was dropped and not paused.
  S_PlayLocalSound(h, 0);
  now_ += 50;
  S_RunSoundFrame();
  EXPECT_EQ(Playing().size(), 1u);
  // The mixer has painted past the playback position, so mixing has resumed.
  EXPECT_GT(mix_paintedTime, soundTime);
  // Minimized without the setting: the mix goes on.
  Cvar_SetForced("s_muteWhenMinimized", "0");
  Cvar_SetForced("com_minimized", "1");
  Play(500);
  now_ += 50;
  S_RunSoundFrame();
  EXPECT_EQ(Playing().size(), 1u);
}

TEST_F(MixerFrontEndTest, DisabledOutputStaysMutedUntilTheNextRegistration) {
  const soundhandle_t h = Sound("sound/one.wav", 5000);
  S_DisableOutput();
  S_PlayLocalSound(h, 0);
  EXPECT_TRUE(Playing().empty());
  // The same handle comes back, so muting has not emptied the table of sounds.
  EXPECT_EQ(S_RegisterSfx("sound/one.wav", 0), h);  // registration itself still works
  S_PrepareRegistration();
  S_PlayLocalSound(h, 0);
  // Just one: the sound asked for while muted was discarded, not kept for later.
  EXPECT_EQ(Playing().size(), 1u);
}

TEST_F(MixerFrontEndTest, TheFilesystemClearsTheOutputBeforeSlowOpens) {
  const soundhandle_t h = Sound("sound/one.wav", 5000);
  S_PlayLocalSound(h, 0);
  Cvar_SetForced("s_volume", "1");
  Play(100);
  now_ += 50;
  S_RunSoundFrame();
  bool loud = false;
  // Makes sure something audible was in the ring first; otherwise finding zeros after the clear
  // would prove nothing.
  for (int t = 0; t < mix_paintedTime; t++) loud = loud || RingFrame(t).first != 0;
  ASSERT_TRUE(loud);
  FS_ClearOutput();
  EXPECT_TRUE(Playing().empty());
  // The whole ring is checked, not just the painted part, since the device goes on playing round
  // it while a slow open blocks the game.
  for (int i = 0; i < mixerOutput.samples; i++) ASSERT_EQ(reinterpret_cast<int16_t*>(mixerOutput.buffer)[i], 0) << i;
  S_ShutdownSoundSystem();
  FS_ClearOutput();  // nothing installed any more
}

}  // namespace
