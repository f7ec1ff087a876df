// The OpenAL backend on OpenAL Soft's null device (which plays in real time and discards
// the output): sources and their priorities, the distance fade, loops re-armed each frame,
// NaN vectors, eviction of buffers, raw streams and the music's rotating buffers.
#include <chrono>
#include <cmath>
#include <thread>

#include "client/snd_al_local.h"
#include "client/snd_fixture.h"
#include "common/cvar.h"

namespace {

const vec3f_t kOrigin = {0, 0, 0};
const axis3f_t kAxis = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Tests set any cvar of their own and then call Start() themselves, because the backend reads
// settings such as the source count while it starts. The game clock moves only when a test changes
// systemNow_, but OpenAL plays in real time, so the two advance independently.
class OpenALTest : public test::SoundFilesTest {
 protected:
  void SetUp() override {
    SoundFilesTest::SetUp();
    // The member is static and outlives each test, so it is put back here before the clock is
    // installed.
    systemNow_ = 5000;
    S_SetClocks(nullptr, SystemClock);
    S_SetLocalClientNum(0);
    // Every value an expected number depends on is pinned. Effects play at 0.8 x 0.4 = 0.32, music
    // at 0.25 x 0.4 = 0.1, and sounds are silent from 1024 + 512 = 1536 units. Changing one of
    // these means changing the tests that compute with it.
    for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
             {"s_initsound", "1"}, {"s_useOpenAL", "1"}, {"s_alSources", "96"}, {"s_alPrecache", "1"},
             {"s_volume", "0.8"}, {"s_alGain", "0.4"}, {"s_doppler", "1"}, {"s_musicvolume", "0.25"},
             {"s_alMaxDistance", "1024"}, {"s_alGraceDistance", "512"}, {"developer", "0"}}) {
      Cvar_SetForced(name, value);
    }
    // This becomes handle 0, the default sound that missing files fall back to, so it has to exist
    // before the sound system starts.
    Sox("sound/feedback/hit.wav", "-r 22050 -b 16 -c 1", "synth 0.1 sine 900 vol 0.3");
  }

  // The sound system goes down while the test clock is still installed. A test may already have
  // shut it down itself, as the source count test does, so a second shutdown has to do no harm.
  void TearDown() override {
    S_ShutdownSoundSystem();
    S_SetClocks(nullptr, nullptr);
    SoundFilesTest::TearDown();
  }

  void Start() {
    S_InitSoundSystem();
    // If another backend had been chosen, the al_ tables and the AL calls in the tests would say
    // nothing about what is running.
    ASSERT_STREQ(Cvar_ReadString("s_backend"), "OpenAL");
    S_PrepareRegistration();
    S_SetListener(0, kOrigin, kAxis, 0);
  }

  // The file is written first, since registering looks it up at once. It is mono because OpenAL
  // places only mono buffers in space. Pick a length that outlasts the test, or the source may
  // finish while it is being checked.
  soundhandle_t Tone(const std::string& name, double seconds) {
    Sox(name, "-r 22050 -b 16 -c 1", "synth " + std::to_string(seconds) + " sine 440 vol 0.3");
    return S_RegisterSfx(name.c_str(), 0);
  }

  // Counts the backend's own table, whatever OpenAL thinks of the sources. A negative priority
  // counts them all.
  static int Active(int priority = -1) {
    int n = 0;
    for (int i = 0; i < al_numSources; i++) {
      if (al_sources[i].inUse && (priority < 0 || al_sources[i].priority == priority)) n++;
    }
    return n;
  }

  // Asks OpenAL itself, so a source the table calls in use but that was never started is noticed.
  static ALint State(int index) {
    ALint state = 0;
    alGetSourcei(al_sources[index].alSource, AL_SOURCE_STATE, &state);
    return state;
  }

  // Needed wherever buffers must really play out: moving systemNow_ does not advance the null
  // device.
  static void Sleep(int msec) { std::this_thread::sleep_for(std::chrono::milliseconds(msec)); }

  // A plain static function, because S_SetClocks is handed a function and no object; that is also
  // why the time it returns is static.
  static int SystemClock() { return systemNow_; }
  static inline int systemNow_ = 0;
};

TEST_F(OpenALTest, OpensTheDeviceItFindsAndReportsIt) {
  test::PrintCapture capture;
  Start();
  const std::string text = capture.Text();
  EXPECT_NE(text.find("Allocated 96 sources.\n"), std::string::npos);
  EXPECT_NE(text.find("OpenAL info:\n  Vendor:     "), std::string::npos);
  EXPECT_NE(text.find("  Renderer:   OpenAL Soft\n"), std::string::npos);
  EXPECT_NE(text.find("  Device:     OpenAL Soft\nAvailable Devices:\nOpenAL Soft\n"), std::string::npos);
  EXPECT_NE(text.find("Sound initialization successful.\n"), std::string::npos);
  EXPECT_STREQ(Cvar_ReadString("s_alDevice"), "OpenAL Soft");
  EXPECT_STREQ(Cvar_ReadString("s_alAvailableDevices"), "OpenAL Soft\n");
  EXPECT_STREQ(al_buffers[0].name, SND_DEFAULT_SOUND);
  EXPECT_EQ(al_buffers[0].dataLoaded, 1);
  // A device name that is not in the list is replaced by the default one.
  S_ShutdownSoundSystem();
  Cvar_SetForced("s_alDevice", "No Such Device");
  S_InitSoundSystem();
  EXPECT_STREQ(Cvar_ReadString("s_backend"), "OpenAL");
  // The setting is overwritten with the device that was really opened, so the unknown name does
  // not stay behind.
  EXPECT_STREQ(Cvar_ReadString("s_alDevice"), "OpenAL Soft");
}

TEST_F(OpenALTest, SourceCountIsHeldTo16Through128) {
  // Both ends are clamped, 200 down to 128 and 4 up to 16, while 40 passes unchanged. Each round
  // starts and shuts down the system because the count is taken at start-up.
  for (const auto& [asked, made] : std::vector<std::pair<const char*, int>>{{"200", 128}, {"4", 16}, {"40", 40}}) {
    Cvar_SetForced("s_alSources", asked);
    S_InitSoundSystem();
    EXPECT_EQ(al_numSources, made) << asked;
    S_ShutdownSoundSystem();
  }
}

TEST_F(OpenALTest, PrioritiesDecideWhoTakesASource) {
  // Sixteen is the smallest count the backend accepts, so sixteen sounds are enough to leave no
  // source free.
  Cvar_SetForced("s_alSources", "16");
  Start();
  const soundhandle_t tone = Tone("sound/long.wav", 5);
  for (int i = 0; i < 16; i++) {
    // Each sound gets its own start time, 5010 up to 5160, so which one is oldest is never a tie.
    // The positions, 100 to 115 units away, are well inside the fade distance.
    systemNow_ += 10;
    const vec3f_t at = {100.0f + i, 0, 0};
    S_PlaySound(at, 10 + i, 0, tone);
  }
  EXPECT_EQ(Active(ALPRI_ONE_SHOT), 16);
  const int oldest = 0;
  // Confirms that the first sound went to table entry 0; the stealing checks below rely on it.
  EXPECT_EQ(al_sources[oldest].entity, 10);

  // Loops rank below one-shot sounds: they find no source.
  Cvar_SetForced("developer", "1");
  {
    test::PrintCapture capture;
    // Both kinds of loop are tried, per-frame and lasting, and each must report its failure
    // without disturbing the sixteen sounds already playing.
    S_SetLoopingSound(40, kOrigin, kOrigin, tone);
    S_SetRealLoopingSound(41, kOrigin, kOrigin, tone);
    EXPECT_NE(capture.Text().find("^3WARNING: Failed to allocate source for loop sfx " + std::to_string(tone) + " on entity 40\n"),
              std::string::npos);
    EXPECT_NE(capture.Text().find("on entity 41\n"), std::string::npos);
  }
  EXPECT_EQ(Active(ALPRI_ONE_SHOT), 16);

  // A local sound ranks above: it takes the oldest one-shot's source.
  systemNow_ += 10;
  S_PlayLocalSound(tone, 3);
  // One of the sixteen is gone and the other fifteen are untouched.
  EXPECT_EQ(Active(ALPRI_ONE_SHOT), 15);
  EXPECT_EQ(al_sources[oldest].priority, ALPRI_LOCAL);
  EXPECT_EQ(al_sources[oldest].channel, 3);
  EXPECT_EQ(al_sources[oldest].local, 1);
  // A one-shot sound cannot take from another one-shot: it is skipped.
  const vec3f_t at = {5, 5, 5};
  // Entity 99 is used nowhere else in the test, so finding it in the table would mean that a
  // source had been taken.
  S_PlaySound(at, 99, 0, tone);
  for (int i = 0; i < al_numSources; i++) EXPECT_NE(al_sources[i].entity, 99);
}

TEST_F(OpenALTest, SoundsFadeBeyondTheMaximumDistance) {
  Start();
  const soundhandle_t tone = Tone("sound/long.wav", 2);
  // This is the gain before any fade. At 1280 units, (1536 - 1280) / 512 = 0.5 of it is left,
  // which is 0.16.
  const float base = 0.8f * 0.4f;
  struct Case {
    float distance;
    float scale;
  };
  for (const Case& c : {Case{1536, 0.0f}, Case{1280, 0.5f}, Case{1000, 1.0f}, Case{3000, 0.0f}}) {
    // Leaves the next sound as the only one in use, so the search below cannot pick up one from an
    // earlier case.
    S_SilenceAllSounds();
    const vec3f_t at = {0, c.distance, 0};
    S_PlaySound(at, 1, 0, tone);
    int index = -1;
    for (int i = 0; i < al_numSources; i++) {
      if (al_sources[i].inUse) index = i;
    }
    ASSERT_GE(index, 0);
    // The base gain stays unfaded and the fade goes into appliedGain alone, so the fade can be
    // worked out afresh from an unchanged base.
    EXPECT_FLOAT_EQ(al_sources[index].baseGain, base);
    EXPECT_NEAR(al_sources[index].appliedGain, base * c.scale, 1e-6) << c.distance;
    // Starts at a value no source can have: two of the cases expect 0, which a failed query would
    // otherwise seem to confirm.
    ALfloat gain = -1;
    alGetSourcef(al_sources[index].alSource, AL_GAIN, &gain);
    EXPECT_NEAR(gain, base * c.scale, 1e-6) << c.distance;
  }
  // A lasting loop that far away does not start at all.
  S_SilenceAllSounds();
  // One unit past 1536. The one-shot sounds above kept a source even at gain 0, but a lasting loop
  // must not take one.
  const vec3f_t far = {0, 1537, 0};
  S_SetEntityOrigin(7, far);
  S_SetRealLoopingSound(7, far, kOrigin, tone);
  EXPECT_EQ(Active(), 0);
}

TEST_F(OpenALTest, LoopsAreArmedEveryFrame) {
  Start();
  const soundhandle_t hum = Tone("sound/hum.wav", 1);
  const soundhandle_t buzz = Tone("sound/buzz.wav", 1);
  const vec3f_t at = {200, 0, 0};
  S_SetEntityOrigin(5, at);
  // The pattern of a game frame: reset the loops, set again those that still sound, then run the
  // sound frame. A loop left out of the middle step ends.
  S_ResetLoopingSounds(0);
  S_SetLoopingSound(5, at, kOrigin, hum);
  const int index = al_entities[5].loopSourceIndex;
  ASSERT_GE(index, 0);
  // Setting the loop only reserves a source and marks it pending; the sound frame is what starts
  // it.
  EXPECT_EQ(al_entities[5].loopPending, 1);
  S_RunSoundFrame();
  EXPECT_EQ(State(index), AL_PLAYING);
  ALint looping = 0;
  alGetSourcei(al_sources[index].alSource, AL_LOOPING, &looping);
  EXPECT_EQ(looping, AL_TRUE);
  ALfloat position[3];
  alGetSourcefv(al_sources[index].alSource, AL_POSITION, position);
  EXPECT_EQ(position[0], 200.0f);  // where the entity is, from the first frame on

  // The sound changes while it plays: restarted with the new one at the next update.
  S_ResetLoopingSounds(0);
  S_SetLoopingSound(5, at, kOrigin, buzz);
  S_RunSoundFrame();
  // The index found at the start is still used, so this also shows that the loop kept its source
  // when its sound changed.
  EXPECT_EQ(al_sources[index].sfx, buzz);
  EXPECT_EQ(State(index), AL_PLAYING);
  ALint buffer = 0;
  alGetSourcei(al_sources[index].alSource, AL_BUFFER, &buffer);
  // The table entry alone could change without OpenAL hearing of it, so the buffer really attached
  // to the source is compared too.
  EXPECT_EQ(static_cast<ALuint>(buffer), al_buffers[buzz].buffer);

  // Not renewed after a reset: gone at the next update.
  S_ResetLoopingSounds(0);
  S_RunSoundFrame();
  // Both sides of the link have to be cleared, the source's use flag here and the entity's index
  // below; otherwise the entity would point at a source that another sound may take.
  EXPECT_FALSE(al_sources[index].inUse);
  EXPECT_EQ(al_entities[5].hasLoopSource, 0);
  EXPECT_EQ(al_entities[5].loopSourceIndex, -1);
}

TEST_F(OpenALTest, ListenersOwnEntityPlaysWithoutPlacement) {
  Start();
  const soundhandle_t tone = Tone("sound/long.wav", 2);
  // Comes after Start(), and makes entity 3 the listener's own while the listener stays at the
  // origin.
  S_SetLocalClientNum(3);
  const vec3f_t near = {30, 0, 0};
  const vec3f_t away = {60, 0, 0};
  S_SetEntityOrigin(3, near);
  // Entity 4 stands on the same spot as entity 3, so being near is not enough to play without
  // placement: the number has to match as well.
  S_SetEntityOrigin(4, near);
  // Without an origin the sound is tied to the entity, which is why both sources must have
  // followsEntity set.
  S_PlaySound(nullptr, 3, 0, tone);
  S_PlaySound(nullptr, 4, 0, tone);
  for (int i = 0; i < al_numSources; i++) {
    if (!al_sources[i].inUse) continue;
    // Neither AL_TRUE nor AL_FALSE, so a query that fails cannot pass for an answer.
    ALint relative = -1;
    alGetSourcei(al_sources[i].alSource, AL_SOURCE_RELATIVE, &relative);
    EXPECT_EQ(relative, al_sources[i].entity == 3 ? AL_TRUE : AL_FALSE) << al_sources[i].entity;
    EXPECT_EQ(al_sources[i].followsEntity, 1);
  }
  // 48 units is the limit.
  S_SilenceAllSounds();
  S_SetEntityOrigin(3, away);
  EXPECT_EQ(S_AL_IsListenerEntity(3), 0);
  S_SetEntityOrigin(3, near);
  EXPECT_EQ(S_AL_IsListenerEntity(3), 1);
}

TEST_F(OpenALTest, NaNVectorsBecomeTheOrigin) {
  Start();
  const soundhandle_t tone = Tone("sound/long.wav", 2);
  Cvar_SetForced("developer", "1");
  const float nan = std::nanf("");
  // Only the first component is NaN. The checks expect the two fives to become 0 as well: the
  // whole vector is replaced, not just the bad part.
  const vec3f_t bad = {nan, 5, 5};
  test::PrintCapture capture;
  S_PlaySound(bad, 1, 0, tone);
  // The expected text stops at the colon, so the number that follows it may change freely.
  EXPECT_NE(capture.Text().find("^3WARNING: vector with one or more NaN components being passed to OpenAL at "
                                "code/client/snd_openal:"),
            std::string::npos);
  for (int i = 0; i < al_numSources; i++) {
    if (!al_sources[i].inUse) continue;
    // Starts away from the expected origin, so a query that writes nothing is caught.
    ALfloat p[3] = {1, 1, 1};
    alGetSourcefv(al_sources[i].alSource, AL_POSITION, p);
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[1], 0.0f);
    EXPECT_EQ(p[2], 0.0f);
  }
  S_SetEntityOrigin(9, bad);
  EXPECT_EQ(al_entities[9].origin[0], 0.0f);
  S_SetListener(0, bad, kAxis, 0);
  EXPECT_EQ(al_listenerPosition[1], 0.0f);
}

TEST_F(OpenALTest, DopplerSwitchReachesOpenALAtTheNextFrame) {
  Start();
  // Start-up has already applied the setting. Later changes are made with a sound frame in
  // between, because that is where the cvars are looked at again.
  EXPECT_EQ(alGetFloat(AL_DOPPLER_FACTOR), 1.0f);
  Cvar_SetForced("s_doppler", "0");
  S_RunSoundFrame();
  EXPECT_EQ(alGetFloat(AL_DOPPLER_FACTOR), 0.0f);
  Cvar_SetForced("s_doppler", "1");
  Cvar_SetForced("s_alDopplerSpeed", "3000");
  S_RunSoundFrame();
  EXPECT_EQ(alGetFloat(AL_DOPPLER_FACTOR), 1.0f);
  EXPECT_EQ(alGetFloat(AL_DOPPLER_VELOCITY), 3000.0f);
}

TEST_F(OpenALTest, EvictionSparesTheDefaultSoundAndFreesBuffersInUse) {
  Start();
  const soundhandle_t a = Tone("sound/a.wav", 2);
  // Moves the clock so that the two sounds are not registered at the same moment.
  systemNow_ += 10;
  const soundhandle_t b = Tone("sound/b.wav", 2);
  // The default sound is the oldest, but the sounds that fell back to it share its buffer.
  al_buffers[0].lastUsed = 0;
  const soundhandle_t missing = S_RegisterSfx("sound/missing.wav", 0);
  EXPECT_EQ(missing, al_sfxCount - 1);
  EXPECT_EQ(al_buffers[missing].isDefault, 1);
  systemNow_ += 10;
  S_PlaySound(kOrigin, 1, 0, a);  // the source that holds a's buffer
  // Written after the sound is played, so that whatever time playing records is replaced. With 100
  // against 200, a has to go before b.
  al_buffers[a].lastUsed = 100;
  al_buffers[b].lastUsed = 200;
  systemNow_ += 10;
  ASSERT_EQ(S_AL_EvictOldestBuffer(), 1);
  EXPECT_EQ(al_buffers[0].dataLoaded, 1);
  EXPECT_EQ(al_buffers[a].dataLoaded, 0);
  // OpenAL refuses to delete a buffer that is still attached to a source, so the source has to be
  // stopped and emptied beforehand.
  EXPECT_EQ(Active(), 0);  // the source playing a was stopped and let go of it first
  EXPECT_NE(al_buffers[b].dataLoaded, 0);
  ASSERT_EQ(S_AL_EvictOldestBuffer(), 1);
  EXPECT_EQ(al_buffers[b].dataLoaded, 0);
  // Nothing but the default left: nothing to evict.
  EXPECT_EQ(S_AL_EvictOldestBuffer(), 0);
  // A sound played again loads again.
  S_PlaySound(kOrigin, 1, 0, a);
  EXPECT_EQ(al_buffers[a].dataLoaded, 1);
  // A buffer OpenAL refuses to delete is reported, and counts as nothing freed.
  al_buffers[a].lastUsed = 0;
  // Not a name OpenAL gave out, so the deletion fails.
  al_buffers[a].buffer = 0xDEAD;
  test::PrintCapture capture;
  EXPECT_EQ(S_AL_EvictOldestBuffer(), 0);
  EXPECT_EQ(capture.Text(), "^1ERROR: Can't delete sound buffer for sound/a.wav\n");
  // The entry still carries the made-up name; marked as not loaded, it has nothing left to delete
  // at shutdown.
  al_buffers[a].dataLoaded = 0;
}

TEST_F(OpenALTest, MissingSoundsPlayTheDefaultBuffer) {
  Start();
  test::PrintCapture capture;
  const soundhandle_t h = S_RegisterSfx("sound/nothere.wav", 0);
  // A missing file still gets a handle of its own and shares only the buffer, unlike the unusable
  // names below, which get handle 0 itself.
  EXPECT_GT(h, 0);
  EXPECT_EQ(al_buffers[h].isDefault, 1);
  EXPECT_EQ(al_buffers[h].buffer, al_buffers[0].buffer);
  EXPECT_NE(capture.Text().find("^3WARNING: Using default sound for sound/nothere.wav\n"), std::string::npos);
  EXPECT_EQ(S_RegisterSfx("", 0), 0);
  // The name is 6 + 60 = 66 characters long.
  EXPECT_EQ(S_RegisterSfx(("sound/" + std::string(60, 'x')).c_str(), 0), 0);
  EXPECT_NE(capture.Text().find("Sound name exceeds MAX_YPATH\n"), std::string::npos);
  S_PlaySound(kOrigin, 1, 0, 4000);
  EXPECT_NE(capture.Text().find("^1ERROR: S_AL_CheckInput: handle 4000 out of range\n"), std::string::npos);
}

TEST_F(OpenALTest, EntityNumbersFromModulesAreChecked) {
  Start();
  const soundhandle_t h = Tone("sound/a.wav", 1);
  struct Case {
    const char* message;
    void (*call)(int, soundhandle_t);
  };
  const Case cases[] = {
      {"S_StartSound: bad entitynum", [](int e, soundhandle_t s) { S_PlaySound(nullptr, e, 0, s); }},
      {"S_StartSound: bad entitynum", [](int e, soundhandle_t s) { S_SetLoopingSound(e, kOrigin, kOrigin, s); }},
      {"S_StartSound: bad entitynum", [](int e, soundhandle_t s) { S_SetRealLoopingSound(e, kOrigin, kOrigin, s); }},
      {"S_EndLoopingSound: bad entitynum", [](int e, soundhandle_t) { S_EndLoopingSound(e); }},
      {"S_UpdateEntityPosition: bad entitynum", [](int e, soundhandle_t) { S_SetEntityOrigin(e, kOrigin); }},
  };
  for (const Case& c : cases) {
    // The first number outside the range at each end.
    for (int entity : {-1, 1024}) {
      // Ten errors are raised in one test, so the history is cleared before each to keep earlier
      // ones from counting.
      Com_ResetErrorHistory();
      test::PrintCapture capture;
      EXPECT_EQ(test::CatchError([&] { c.call(entity, h); }), ERRC_DROP) << c.message;
      EXPECT_NE(capture.Text().find(std::string(c.message) + " " + std::to_string(entity)), std::string::npos);
    }
  }
}

TEST_F(OpenALTest, RawStreamsQueueOneBufferPerPushAndLetGoWhenDone) {
  Start();
  // 1102 stereo frames at 22050 Hz last 0.05 s, so the two pushes below queue about 0.1 s of
  // sound.
  std::vector<int16_t> pcm(2 * 1102);
  for (size_t i = 0; i < pcm.size(); i++) pcm[i] = static_cast<int16_t>(std::sin(i * 0.1) * 5000);
  S_PushRawSamples(2, 1102, 22050, 2, 2, pcm.data(), 1.0f);
  S_PushRawSamples(2, 1102, 22050, 2, 2, pcm.data(), 1.0f);
  // Kept in a local because the stream forgets its source, going back to -1, once it is done.
  const int index = al_streams[2].sourceIndex;
  ASSERT_GE(index, 0);
  EXPECT_EQ(al_sources[index].lockedForStream, 1);
  ALint queued = 0;
  alGetSourcei(al_sources[index].alSource, AL_BUFFERS_QUEUED, &queued);
  EXPECT_EQ(queued, 2);
  ALfloat gain = 0;
  alGetSourcef(al_sources[index].alSource, AL_GAIN, &gain);
  EXPECT_FLOAT_EQ(gain, 0.8f * 0.4f);
  S_RunSoundFrame();
  EXPECT_EQ(State(index), AL_PLAYING);
  // Locked: silencing other sounds and new sounds leave it alone.
  EXPECT_EQ(S_AL_AllocSource(ALPRI_STREAM) == index, false);
  // The sleep lets the device play and the sound frame then collects what has finished; neither is
  // enough alone. The limit of 3000 ms keeps a stream that is never released from hanging the
  // test.
  for (int waited = 0; waited < 3000 && al_streams[2].sourceIndex >= 0; waited += 20) {
    Sleep(20);
    S_RunSoundFrame();
  }
  EXPECT_EQ(al_streams[2].sourceIndex, -1);
  EXPECT_EQ(al_sources[index].lockedForStream, 0);
  // Stream 128 does not exist.
  S_PushRawSamples(128, 1102, 22050, 2, 2, pcm.data(), 1.0f);
  for (int i = 0; i < al_numSources; i++) EXPECT_EQ(al_sources[i].lockedForStream, 0);
}

TEST_F(OpenALTest, MusicRotatesFourBuffersAndRestartsWhenStarved) {
  Start();
  Sox("music/song.wav", "-r 22050 -b 16 -c 2", "synth 2 sine 440 vol 0.3");
  S_PlayBackgroundTrack("music/song.wav", nullptr);
  ASSERT_TRUE(S_AL_MusicPlaying());
  const int index = S_AL_MusicSourceIndex();
  ASSERT_GE(index, 0);
  EXPECT_EQ(al_sources[index].lockedForStream, 1);
  ALint queued = 0;
  alGetSourcei(al_sources[index].alSource, AL_BUFFERS_QUEUED, &queued);
  // A buffer of 4096 bytes holds 1024 stereo frames of 16 bits, 46 ms at 22050 Hz, so four of them
  // hold 186 ms.
  EXPECT_EQ(queued, 4);
  ALfloat gain = 0;
  alGetSourcef(al_sources[index].alSource, AL_GAIN, &gain);
  // Music follows s_musicvolume, not s_volume: 0.1 here, where an effect would get 0.32.
  EXPECT_FLOAT_EQ(gain, 0.25f * 0.4f);
  // Four buffers of 4096 bytes last 0.19 s: not refilled for longer, the source runs dry.
  Sleep(400);
  Cvar_SetForced("developer", "1");
  test::PrintCapture capture;
  // The song lasts 2 s, so there is data left to refill with, and this single frame must both fill
  // the four buffers again and restart the source.
  S_RunSoundFrame();
  EXPECT_NE(capture.Text().find("^3Restarted OpenAL music\n"), std::string::npos);
  EXPECT_EQ(State(index), AL_PLAYING);
  alGetSourcei(al_sources[index].alSource, AL_BUFFERS_QUEUED, &queued);
  EXPECT_EQ(queued, 4);

  S_EndBackgroundTrack();
  EXPECT_FALSE(S_AL_MusicPlaying());
  EXPECT_EQ(al_sources[index].lockedForStream, 0);
  // A loop file that does not open: no track, and the source goes back.
  S_PlayBackgroundTrack("music/song.wav", "music/none.wav");
  EXPECT_FALSE(S_AL_MusicPlaying());
  for (int i = 0; i < al_numSources; i++) EXPECT_EQ(al_sources[i].lockedForStream, 0);
}

}  // namespace
