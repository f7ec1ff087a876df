// The mixer's channels and loops: the start limits, the three-pass channel steal, placement
// relative to the listener, loops merged per sound with their doppler scale, and the range
// checks on what the client-game module passes.
#include "client/snd_mix_fixture.h"

namespace {

const vec3f_t kOrigin = {0, 0, 0};
const axis3f_t kAxis = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// The listener is entity 0 at the origin, facing along x with its left along positive y. Time
// passes only through now_, so channels do not finish unless a test advances the mix.
class ChannelTest : public test::MixerTest {
 protected:
  void SetUp() override {
    MixerTest::SetUp();
    Start();
    S_SetListener(0, kOrigin, kAxis, 0);
  }

  // Counts the channels playing a sound, on one entity or, with a negative number, on any.
  static int Playing(soundhandle_t handle, int entity = -1) {
    int n = 0;
    for (const mixchannel_t& ch : mix_channels) {
      if (ch.sfx == &mix_sfx[handle] && (entity < 0 || ch.entityNum == entity)) n++;
    }
    return n;
  }
};

TEST_F(ChannelTest, SameSoundOnTheSameEntityWithin50msStartsOnce) {
  const soundhandle_t h = Sound("sound/a.wav", 500);
  S_PlaySound(nullptr, 5, 0, h);
  // A different entity channel makes no difference: the limit goes by sound and entity.
  S_PlaySound(nullptr, 5, 1, h);
  EXPECT_EQ(Playing(h), 1);
  now_ += 49;
  S_PlaySound(nullptr, 5, 0, h);
  EXPECT_EQ(Playing(h), 1);
  S_PlaySound(nullptr, 6, 0, h);  // another entity is another matter
  EXPECT_EQ(Playing(h), 2);
  // Now 50 ms after the first start. The attempt refused at 49 ms did not begin a new wait, or
  // this one would be refused as well.
  now_ += 1;
  S_PlaySound(nullptr, 5, 0, h);
  EXPECT_EQ(Playing(h, 5), 2);
}

TEST_F(ChannelTest, AtMostNineOnTheListenerAndFiveOnAnotherEntity) {
  const soundhandle_t h = Sound("sound/a.wav", 500);
  for (int i = 0; i < 12; i++) {
    // A step of 50 ms gets past the repeat limit, so only the caps of nine and five can refuse a
    // sound.
    now_ += 50;
    S_PlaySound(nullptr, 0, 0, h);
    S_PlaySound(nullptr, 8, 0, h);
  }
  EXPECT_EQ(Playing(h, 0), 9);
  EXPECT_EQ(Playing(h, 8), 5);
}

TEST_F(ChannelTest, StealingTakesTheEntitysOwnOldestThenAnyOldest) {
  const soundhandle_t h = Sound("sound/a.wav", 500);
  const soundhandle_t other = Sound("sound/b.wav", 500);
  // Channels are handed out from table entry 95 down to 0.
  for (int i = 0; i < 96; i++) {
    now_ += 1;
    // Sound number i goes to entry 95 - i on entity 100 + i, and each is 1 ms younger than the one
    // before.
    S_PlaySound(nullptr, 100 + i, 0, h);
  }
  EXPECT_EQ(mix_channels[95].entityNum, 100);
  EXPECT_EQ(mix_channels[0].entityNum, 195);

  now_ += 60;
  S_PlaySound(nullptr, 150, 0, other);  // entity 150 has a channel of its own
  // Entity 150 was sound number 50 and so sits in entry 45. It gives up its own channel although
  // entry 95 is older.
  EXPECT_EQ(mix_channels[95 - 50].sfx, &mix_sfx[other]);
  EXPECT_EQ(mix_channels[95].entityNum, 100);

  S_PlaySound(nullptr, 300, 0, other);  // entity 300 has none: the oldest of all
  EXPECT_EQ(mix_channels[95].entityNum, 300);
  EXPECT_EQ(mix_channels[95].startedAt, now_);
}

TEST_F(ChannelTest, EntityChannelSevenIsStolenOnlyWhenTheFirstChannelIsTheListeners) {
  const soundhandle_t h = Sound("sound/a.wav", 500);
  for (int i = 0; i < 96; i++) {
    now_ += 1;
    // Every channel is now on entity channel 7 and none belongs to the listener, so no pass finds
    // one to take and the new sound is dropped.
    S_PlaySound(nullptr, 100 + i, 7, h);
  }
  {
    test::PrintCapture capture;
    S_PlaySound(nullptr, 300, 0, h);
    EXPECT_EQ(capture.Text(), "dropping sound\n");
    EXPECT_EQ(Playing(h, 300), 0);
  }
  // Empties the channel table, so that the second half can fill it again from entry 95.
  S_ClearOutputBuffer();
  for (int i = 0; i < 95; i++) {
    now_ += 1;
    S_PlaySound(nullptr, 100 + i, 7, h);
  }
  S_PlaySound(nullptr, 0, 7, h);  // the last free channel, table entry 0, to the listener
  S_PlaySound(nullptr, 300, 0, h);
  // The oldest channel is taken although it too plays on entity channel 7; the difference from the
  // first half is that table entry 0 now belongs to the listener.
  EXPECT_EQ(mix_channels[95].entityNum, 300);
}

TEST_F(ChannelTest, PlacementByDistanceAndSide) {
  struct Case {
    vec3f_t origin;
    int left, right;
  };
  // Straight ahead each side gets half of 127, cut to 63. At 1000 units on the right, 920 x 0.0008
  // = 0.736 is lost and 0.264 x 127 gives 33. At 1330 the loss is 1250 x 0.0008 = 1, which is
  // silence.
  const Case cases[] = {
      {{50, 0, 0}, 63, 63},       // within 80 units only the direction counts
      {{0, 50, 0}, 127, 0},       // on the listener's left
      {{0, -1000, 0}, 0, 33},     // (1000 - 80) x 0.0008 off
      {{1330, 0, 0}, 0, 0},       // silent from 1330 units
      {{1400, 0, 0}, 0, 0},
      {{0, 0, 0}, 63, 63},
  };
  for (const Case& c : cases) {
    // Starts outside the range of volumes, so a result that is not written shows up.
    int l = -1;
    int r = -1;
    S_Mix_SpatializeOrigin(c.origin, 127, &l, &r);
    EXPECT_EQ(l, c.left) << c.origin[0] << " " << c.origin[1];
    EXPECT_EQ(r, c.right) << c.origin[0] << " " << c.origin[1];
  }
  // An arbitrary listener, against the calculation done here.
  const vec3f_t at = {-300, 45, 12};
  // The rows are unit length and at right angles (0.36 + 0.64 = 1); the second is the listener's
  // left, the one the expected volumes need.
  const axis3f_t turned = {{0.6f, 0.8f, 0}, {-0.8f, 0.6f, 0}, {0, 0, 1}};
  S_SetListener(3, at, turned, 0);
  for (int i = 0; i < 50; i++) {
    // Scattered by a fixed formula, x from -450 and y from -350 upwards, so a failing index means
    // the same point on each run.
    const vec3f_t p = {static_cast<float>(i * 37 % 900 - 450), static_cast<float>(i * 53 % 700 - 350), static_cast<float>(i % 9)};
    int l = 0;
    int r = 0;
    S_Mix_SpatializeOrigin(p, 127, &l, &r);
    EXPECT_EQ(std::make_pair(l, r), test::ExpectedVolumes(p, at, turned[1], 127)) << i;
  }
}

TEST_F(ChannelTest, TheListenersSoundsPlayFullAndOthersFollowTheirEntity) {
  const soundhandle_t h = Sound("sound/a.wav", 500);
  const vec3f_t far = {0, 900, 0};
  S_SetEntityOrigin(0, far);
  // Both entities stand 900 units to the left, so any difference between their volumes comes from
  // one of them being the listener.
  S_SetEntityOrigin(4, far);
  S_PlaySound(nullptr, 0, 0, h);
  S_PlaySound(nullptr, 4, 0, h);
  // Places the playing sounds again. For entity 4 the loss is 820 x 0.0008 = 0.656, which leaves
  // 43 on the left and 0 on the right.
  S_SetListener(0, kOrigin, kAxis, 0);
  for (const mixchannel_t& ch : mix_channels) {
    if (ch.sfx && ch.entityNum == 0) {
      EXPECT_EQ(ch.leftVolume, 127);
      EXPECT_EQ(ch.rightVolume, 127);
    } else if (ch.sfx) {
      EXPECT_EQ(std::make_pair(ch.leftVolume, ch.rightVolume), test::ExpectedVolumes(far, kOrigin, kAxis[1], 127));
    }
  }
}

TEST_F(ChannelTest, LoopsOfOneSoundShareAChannelWithCappedVolumes) {
  const soundhandle_t hum = Sound("sound/hum.wav", 500);
  const soundhandle_t buzz = Sound("sound/buzz.wav", 500);
  const vec3f_t left = {0, 40, 0};
  const vec3f_t still = {0, 0, 0};
  S_ResetLoopingSounds(0);
  for (int e = 10; e < 15; e++) S_SetLoopingSound(e, left, still, hum);
  S_SetRealLoopingSound(20, left, still, buzz);
  // Loops turn into channels here, not when they are set, so each change below is followed by this
  // call before the channels are looked at.
  S_SetListener(0, kOrigin, kAxis, 0);
  ASSERT_EQ(mix_loopChannelCount, 2);
  EXPECT_EQ(mix_loopChannels[0].sfx, &mix_sfx[hum]);
  // Uncapped, the sum would be 635.
  EXPECT_EQ(mix_loopChannels[0].leftVolume, 255);  // 5 x 127, capped
  EXPECT_EQ(mix_loopChannels[0].rightVolume, 0);
  EXPECT_EQ(mix_loopChannels[1].leftVolume, 90);   // lasting loops play at 90
  // A frame later only the lasting loop is left until it is ended.
  S_ResetLoopingSounds(0);
  S_SetListener(0, kOrigin, kAxis, 0);
  ASSERT_EQ(mix_loopChannelCount, 1);
  EXPECT_EQ(mix_loopChannels[0].sfx, &mix_sfx[buzz]);
  S_EndLoopingSound(20);
  S_SetListener(0, kOrigin, kAxis, 0);
  EXPECT_EQ(mix_loopChannelCount, 0);
  S_SetRealLoopingSound(20, left, still, buzz);
  // With 1 the reset removes lasting loops too; with 0, above, it left them alone.
  S_ResetLoopingSounds(1);
  S_SetListener(0, kOrigin, kAxis, 0);
  EXPECT_EQ(mix_loopChannelCount, 0);
}

TEST_F(ChannelTest, DopplerScale) {
  const soundhandle_t hum = Sound("sound/hum.wav", 500);
  struct Case {
    vec3f_t origin, velocity;
    int doppler;
    float factor;
  };
  // The factor is the squared distance after adding the velocity, over 100 times the squared
  // distance before. From 10 with velocity 140 that is 150 x 150 / (100 x 100) = 2.25, and from 1
  // with velocity 200 it is 201 x 201 / 100 = 404.
  const Case cases[] = {
      {{10, 0, 0}, {140, 0, 0}, 1, 2.25f},
      {{10, 0, 0}, {-5, 0, 0}, 0, 1.0f},     // 0.0025: at most 1 plays without doppler
      {{10, 0, 0}, {90, 0, 0}, 0, 1.0f},     // exactly 1
      {{1, 0, 0}, {200, 0, 0}, 1, 50.0f},    // 404: capped at 50
      {{0, 0, 0}, {0, 0, 0}, 0, 1.0f},       // no velocity
      {{0, 0, 0}, {5, 0, 0}, 1, 50.0f},      // on the listener: 25 / 0
  };
  for (const Case& c : cases) {
    S_ResetLoopingSounds(1);
    S_SetLoopingSound(7, c.origin, c.velocity, hum);
    EXPECT_EQ(mix_loops[7].doppler, c.doppler) << c.velocity[0];
    // Without doppler the factor is not compared, so the 1.0 in those rows is only a filler.
    if (c.doppler) {
      EXPECT_EQ(mix_loops[7].dopplerFactor, c.factor) << c.velocity[0];
    }
  }
  // With s_doppler off nothing gets a scale; a zero distance with zero speed stays plain.
  Cvar_SetForced("s_doppler", "0");
  // The same case gave 2.25 with the setting on, so the setting alone makes the difference.
  S_SetLoopingSound(7, cases[0].origin, cases[0].velocity, hum);
  EXPECT_EQ(mix_loops[7].doppler, 0);
}

TEST_F(ChannelTest, EntityNumbersFromModulesAreChecked) {
  const soundhandle_t h = Sound("sound/a.wav", 500);
  const vec3f_t p = {1, 2, 3};
  struct Case {
    const char* message;
    void (*call)(int entity, soundhandle_t h, const float* p);
  };
  const Case cases[] = {
      {"S_StartSound: bad entitynum", [](int e, soundhandle_t s, const float*) { S_PlaySound(nullptr, e, 0, s); }},
      {"S_AddLoopingSound: bad entitynum", [](int e, soundhandle_t s, const float* o) { S_SetLoopingSound(e, o, o, s); }},
      {"S_AddRealLoopingSound: bad entitynum", [](int e, soundhandle_t s, const float* o) { S_SetRealLoopingSound(e, o, o, s); }},
      {"S_EndLoopingSound: bad entitynum", [](int e, soundhandle_t, const float*) { S_EndLoopingSound(e); }},
      {"S_UpdateEntityPosition: bad entitynum", [](int e, soundhandle_t, const float* o) { S_SetEntityOrigin(e, o); }},
  };
  for (const Case& c : cases) {
    for (int entity : {-1, 1024, 1 << 30}) {
      Com_ResetErrorHistory();
      test::PrintCapture capture;
      EXPECT_EQ(test::CatchError([&] { c.call(entity, h, p); }), ERRC_DROP) << c.message << " " << entity;
      EXPECT_NE(capture.Text().find(std::string(c.message) + " " + std::to_string(entity)), std::string::npos)
          << capture.Text();
    }
    Com_ResetErrorHistory();
    // 1023 is the last valid entity, and -1 is what CatchError returns when nothing was raised.
    EXPECT_EQ(test::CatchError([&] { c.call(1023, h, p); }), -1) << c.message;
  }
  // A sound at a fixed place may name any entity.
  Com_ResetErrorHistory();
  EXPECT_EQ(test::CatchError([&] { S_PlaySound(p, 5000, 0, h); }), -1);
}

TEST_F(ChannelTest, HandlesOutOfRangeArePrintedAndIgnored) {
  const vec3f_t p = {0, 0, 0};
  test::PrintCapture capture;
  S_PlaySound(p, 1, 0, -1);
  S_PlayLocalSound(4096, 0);
  S_SetLoopingSound(1, p, p, 9999);
  S_SetRealLoopingSound(1, p, p, -7);
  // The whole output is compared: one line for each call, each naming its own function, and no
  // error raised.
  EXPECT_EQ(capture.Text(),
            "^3S_StartSound: handle -1 out of range\n"
            "^3S_StartLocalSound: handle 4096 out of range\n"
            "^3S_AddLoopingSound: handle 9999 out of range\n"
            "^3S_AddRealLoopingSound: handle -7 out of range\n");
  for (const mixchannel_t& ch : mix_channels) EXPECT_EQ(ch.sfx, nullptr);
}

TEST_F(ChannelTest, LoopingASoundWithoutSamplesIsADropError) {
  // Handle 0 is the default sound, whose file this game folder lacks.
  const vec3f_t p = {0, 0, 0};
  test::PrintCapture capture;
  // A valid handle without samples raises an error, where the handles out of range in the test
  // above were only reported.
  EXPECT_EQ(test::CatchError([&] { S_SetLoopingSound(1, p, p, 0); }), ERRC_DROP);
  EXPECT_NE(capture.Text().find("sound/feedback/hit.wav has length 0"), std::string::npos);
}

TEST_F(ChannelTest, FinishedChannelsReturnToTheFreeList) {
  const soundhandle_t h = Sound("sound/a.wav", 300);
  S_PlaySound(nullptr, 0, 0, h);
  // This scan comes before any painting, so the 300 samples are counted from here: still playing
  // at 299, freed at 300.
  S_Mix_ScanChannelStarts();
  EXPECT_EQ(Playing(h), 1);
  mix_paintedTime += 299;
  S_Mix_ScanChannelStarts();
  EXPECT_EQ(Playing(h), 1);
  mix_paintedTime += 1;
  S_Mix_ScanChannelStarts();
  EXPECT_EQ(Playing(h), 0);
  // And it is the next one handed out.
  const soundhandle_t other = Sound("sound/b.wav", 300);
  // A second sound is used so that a match can only be the new start. The freed channel goes to
  // the front of the list, ahead of the entries not used yet.
  S_PlaySound(nullptr, 0, 0, other);
  EXPECT_EQ(mix_channels[95].sfx, &mix_sfx[other]);
}

}  // namespace
