// The mixer's sound table and sample memory: registration and its messages, records kept
// across a sound restart, a failed sound that loads once its file arrives, resampling to the
// output rate, the pool's accounting, eviction of the least recently used sound, and a sound
// larger than the pool.
#include "client/snd_mix_fixture.h"

namespace {

// Each test starts from a freshly started mixer and reads the mix_sfx records directly, so it sees
// the chains and flags behind a handle as well as the handle itself.
class SoundTableTest : public test::MixerTest {
 protected:
  void SetUp() override {
    MixerTest::SetUp();
    Start();
  }

  // Sample k of a registered sound, walking its chain.
  static int SampleAt(soundhandle_t h, int k) {
    // The chain is a linked list of 1024-sample buffers: k = 2500 skips two buffers and reads
    // index 452 of the third. k must lie below the sound's length, because neither a null chain
    // nor a null next is checked here.
    const samplebuffer_t* b = mix_sfx[h].sampleChain;
    for (int i = 0; i < k / 1024; i++) b = b->next;
    return b->samples[k % 1024];
  }

  // Counts buffers by walking to the null link. A sound without buffers has a null sampleChain and
  // gives 0.
  static int ChainLength(soundhandle_t h) {
    int n = 0;
    for (const samplebuffer_t* b = mix_sfx[h].sampleChain; b; b = b->next) n++;
    return n;
  }
};

TEST_F(SoundTableTest, RegistrationMessages) {
  EXPECT_STREQ(mix_sfx[0].name, SND_DEFAULT_SOUND);
  {
    // Each capture lives in its own block or loop pass, so its text holds the messages of one
    // registration only and can be compared whole.
    test::PrintCapture capture;
    EXPECT_EQ(S_RegisterSfx("sound/missing.wav", 0), 0);
    EXPECT_EQ(capture.Text(),
              "^1ERROR: Could not open \"sound/missing.wav\"\n"
              "^3WARNING: could not find sound/missing.wav - using default\n");
  }
  // The cast lets both items deduce the same element type, const char*; a bare nullptr would not
  // compile beside the literal. Empty and null names share one message and both give handle 0.
  for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
    test::PrintCapture capture;
    EXPECT_EQ(S_RegisterSfx(empty, 0), 0);
    EXPECT_EQ(capture.Text(), "^3WARNING: S_RegisterSfx: empty sound name - using default\n");
  }
  // 6 + 53 + 4 characters make 63, a length that is accepted; one more x makes 64, which is
  // refused. No file is made for the longer name, and the length message alone is expected, so the
  // refusal comes before any attempt to open it.
  const std::string name63 = "sound/" + std::string(53, 'x') + ".wav";
  const std::string name64 = "sound/" + std::string(54, 'x') + ".wav";
  Wavmaker(name63, {"fmt:1:22050:16", "data:seq:10"});
  EXPECT_GT(S_RegisterSfx(name63.c_str(), 0), 0);
  test::PrintCapture capture;
  EXPECT_EQ(S_RegisterSfx(name64.c_str(), 0), 0);
  EXPECT_EQ(capture.Text(), "Sound name exceeds MAX_YPATH\n");
}

TEST_F(SoundTableTest, NamesFindTheirRecordsAgainAfterARestart) {
  const soundhandle_t a = Sound("sound/a.wav", 100);
  const soundhandle_t b = Sound("sound/b.wav", 100);
  EXPECT_EQ(S_RegisterSfx("SOUND/A.WAV", 0), a);  // names compare without case
  // The record count is kept so that the loop can show that registering known names adds no
  // records.
  const int count = mix_sfxCount;
  for (int restart = 0; restart < 3; restart++) {
    S_ShutdownSoundSystem();
    S_InitSoundSystem();
    S_PrepareRegistration();
    // b is registered before a, the reverse of the first round. A table that handed out slots
    // afresh after the restart would swap the two handles.
    EXPECT_EQ(S_RegisterSfx("sound/b.wav", 0), b);
    EXPECT_EQ(S_RegisterSfx("sound/a.wav", 0), a);
    EXPECT_EQ(mix_sfxCount, count);
    EXPECT_EQ(mix_sfx[a].sampleCount, 100);
  }
}

TEST_F(SoundTableTest, AFailedSoundLoadsOnceItsFileArrives) {
  // The file does not exist yet, so this attempt ends in handle 0. That failure must not stick to
  // the name: the same name has to give a real handle with isDefault clear once the file is there.
  EXPECT_EQ(S_RegisterSfx("sound/late.wav", 0), 0);
  const soundhandle_t h = Sound("sound/late.wav", 321);
  EXPECT_GT(h, 0);
  EXPECT_EQ(mix_sfx[h].isDefault, 0);
  EXPECT_EQ(mix_sfx[h].sampleCount, 321);
  EXPECT_STREQ(mix_sfx[h].name, "sound/late.wav");
}

TEST_F(SoundTableTest, HashOfNames) {
  // Sum of lower-cased signed characters times (index + 119), up to the first dot.
  auto expected = [](const char* name) {
    int sum = 0;
    for (int i = 0; name[i] && name[i] != '.'; i++) {
      // tolower takes a value in the unsigned char range, so a byte such as 0xe9, negative where
      // char is signed, is converted first.
      char c = static_cast<char>(tolower(static_cast<unsigned char>(name[i])));
      if (c == '\\') c = '/';
      // The signed cast fixes 0xe9 at -23 on every platform, whether or not plain char is signed,
      // so such bytes lower the sum.
      sum += static_cast<signed char>(c) * (i + 119);
    }
    // The mask keeps the result in 0..127 even when the sum is negative. For "x.y.z" only the x
    // counts: 120 * 119 = 14280, and 14280 & 127 = 72.
    return sum & 127;
  };
  for (const char* name : {"sound/feedback/hit.wav", "SOUND\\A", "x.y.z", "", "\xe9t\xe9.wav", "a/b/c/d/e/f"}) {
    EXPECT_EQ(S_Mix_HashName(name), expected(name)) << name;
  }
  // Case, the backslash and everything from the dot on drop out, so both names hash as
  // "sound/hit".
  EXPECT_EQ(S_Mix_HashName("Sound\\Hit.wav"), S_Mix_HashName("sound/hit.ogg"));
}

TEST_F(SoundTableTest, ResamplingToTheOutputRate) {
  struct Case {
    const char* what;
    std::vector<std::string> spec;
    int frames, rate, width, channels;
  };
  const Case cases[] = {
      {"44100 Hz keeps every second sample", {"fmt:1:44100:16", "data:seq:1001"}, 1001, 44100, 2, 1},
      {"11025 Hz doubles every sample", {"fmt:1:11025:16", "data:seq:700"}, 700, 11025, 2, 1},
      {"8000 Hz", {"fmt:1:8000:16", "data:seq:900"}, 900, 8000, 2, 1},
      {"8-bit", {"fmt:1:22050:8", "data:seq:600"}, 600, 22050, 1, 1},
      {"stereo by frames", {"fmt:2:22050:16", "data:seq:800"}, 800, 22050, 2, 2},
      {"8-bit stereo at 44100", {"fmt:2:44100:8", "data:seq:3001"}, 3001, 44100, 1, 2},
      {"spanning buffers", {"fmt:1:22050:16", "data:seq:5000"}, 5000, 22050, 2, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case gets its own name, since registering a name again would find the earlier case's
    // record.
    const std::string name = "sound/r" + std::to_string(n++) + ".wav";
    const test::DataChunk chunk = Wavmaker(name, c.spec);
    // The expected samples are computed from the data chunk's raw bytes in the file, independently
    // of the loader.
    const std::string bytes = GameBytes(name).substr(static_cast<size_t>(chunk.offset), static_cast<size_t>(chunk.length));
    const soundhandle_t h = S_RegisterSfx(name.c_str(), 0);
    ASSERT_GT(h, 0);
    // Nearest sample, stepping in 1/256ths of a source frame; the first channel of each.
    const float step = static_cast<float>(c.rate) / 22050.0f;
    // The length is cut down, not rounded: 1001 frames at 44100 Hz have step 2 and give 500
    // samples, while 900 frames at 8000 Hz give 2480.
    const int outCount = static_cast<int>(static_cast<float>(c.frames) / step);
    // This truncation shapes the result. At 8000 Hz the step 0.3628 becomes 92/256, so output
    // sample 2479 reads source frame 890, where the exact ratio would give 899.
    const int fracStep = static_cast<int>(step * 256.0f);
    ASSERT_EQ(mix_sfx[h].sampleCount, outCount);
    // Buffers are rounded up: 1400 samples need 2 and 5000 need 5.
    ASSERT_EQ(ChainLength(h), (outCount + 1023) / 1024);
    for (int i = 0; i < outCount; i++) {
      // The product is taken before the shift, which drops the fraction and leaves a frame number.
      // Multiplying by channels and width turns it into the byte offset of that frame's first
      // channel: frame 3 of 16-bit stereo starts at byte 12.
      const size_t at = static_cast<size_t>((i * fracStep >> 8) * c.channels * c.width);
      const int expected = c.width == 2 ? static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) | (bytes[at + 1] << 8))
                                        : (static_cast<uint8_t>(bytes[at]) - 128) * 256;
      ASSERT_EQ(SampleAt(h, i), expected) << i;
    }
  }
}

TEST_F(SoundTableTest, EightBitValuesAndTooShortSounds) {
  Wavmaker("sound/bytes.wav", {"fmt:1:22050:8", "data:hex:80 00 ff 7f 01"});
  const soundhandle_t h = S_RegisterSfx("sound/bytes.wav", 0);
  ASSERT_EQ(mix_sfx[h].sampleCount, 5);
  // Eight-bit samples are unsigned around 128 and are scaled as (byte - 128) * 256: 0x80 gives 0,
  // 0xff gives 127 * 256 = 32512 and 0x01 gives -127 * 256 = -32512.
  const int expected[] = {0, -32768, 32512, -256, -32512};
  for (int i = 0; i < 5; i++) EXPECT_EQ(SampleAt(h, i), expected[i]) << i;
  // The rest of the last buffer is silence.
  for (int i = 5; i < 1024; i++) ASSERT_EQ(mix_sfx[h].sampleChain->samples[i], 0) << i;

  // One frame at 44100 Hz is no output sample at all: no buffers, length 0.
  Wavmaker("sound/tiny.wav", {"fmt:1:44100:16", "data:seq:1"});
  const soundhandle_t tiny = S_RegisterSfx("sound/tiny.wav", 0);
  // The step is 2, so 1 / 2 truncates to 0 samples. The handle is still a real one: a null chain
  // alone does not mean that the sound failed to load.
  EXPECT_GT(tiny, 0);
  EXPECT_EQ(mix_sfx[tiny].sampleCount, 0);
  EXPECT_EQ(mix_sfx[tiny].sampleChain, nullptr);
}

TEST_F(SoundTableTest, EvictionFreesTheLeastRecentlyUsedSound) {
  EXPECT_EQ(S_Mix_PoolBufferCount(), 1536);
  ASSERT_EQ(S_Mix_FreeBufferCount(), 1536);
  // 27.8 s at 22050 Hz: 600 buffers each.
  for (const char* name : {"sound/a.wav", "sound/b.wav", "sound/c.wav"}) {
    Sox(name, "-b 16 -c 1", "synth 614400s sine 300", "-r 22050");
  }
  const soundhandle_t a = S_RegisterSfx("sound/a.wav", 0);
  // Moving the clock between registrations gives each sound a different time of last use, so which
  // one is the oldest is never a tie.
  now_ += 10;
  const soundhandle_t b = S_RegisterSfx("sound/b.wav", 0);
  // Two sounds of 614400 / 1024 = 600 buffers leave 1536 - 1200 = 336.
  EXPECT_EQ(S_Mix_FreeBufferCount(), 336);
  now_ += 10;
  test::PrintCapture capture;
  // 336 free buffers are too few for 600 more. Evicting a brings the free count to 936, and
  // loading c takes it back to 336.
  const soundhandle_t c = S_RegisterSfx("sound/c.wav", 0);
  EXPECT_EQ(mix_sfx[a].sampleChain, nullptr);
  EXPECT_EQ(mix_sfx[a].isResident, 0);
  EXPECT_NE(mix_sfx[b].sampleChain, nullptr);
  EXPECT_EQ(ChainLength(c), 600);
  EXPECT_EQ(S_Mix_FreeBufferCount(), 336);
  // Starting a sound that was paged out loads it again, this time evicting b.
  now_ += 10;
  S_PlayLocalSound(a, 0);
  EXPECT_EQ(ChainLength(a), 600);
  EXPECT_EQ(mix_sfx[b].sampleChain, nullptr);

  S_PrintSoundList();
  // The capture has been running since before c was registered, so the list is searched for single
  // lines and not compared whole.
  const std::string text = capture.Text();
  EXPECT_NE(text.find("614400[16bit] : sound/a.wav[resident ]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("614400[16bit] : sound/b.wav[paged out]\n"), std::string::npos) << text;
  // Free memory is reported in bytes, at 2060 for each free buffer: 336 * 2060 = 692160.
  EXPECT_NE(text.find(std::to_string(336 * 2060) + " bytes free sound buffer memory, "), std::string::npos) << text;
}

TEST_F(SoundTableTest, ASoundLargerThanThePoolIsCutShort) {
  const soundhandle_t small = Sound("sound/small.wav", 3000);
  now_ += 10;
  Sox("sound/huge.wav", "-b 16 -c 1", "synth 2000000s sine 300", "-r 22050");
  test::PrintCapture capture;
  const soundhandle_t huge = S_RegisterSfx("sound/huge.wav", 0);
  ASSERT_GT(huge, 0);
  // 2000000 samples would need 1954 buffers. The pool's 1536 hold 1572864 samples, and sampleCount
  // is lowered to match the chain, so it never promises more than the buffers hold.
  EXPECT_EQ(mix_sfx[huge].sampleCount, 1536 * 1024);
  EXPECT_EQ(ChainLength(huge), 1536);
  // The small sound's 3 buffers were given up as well before the large one was cut.
  EXPECT_EQ(mix_sfx[small].sampleChain, nullptr);
  EXPECT_NE(capture.Text().find("^3WARNING: sound/huge.wav does not fit in sound memory: cut to 1572864 samples\n"),
            std::string::npos);
  EXPECT_EQ(S_Mix_FreeBufferCount(), 0);
  // The cut sound is evicted in its turn for the next one.
  now_ += 10;
  S_PlayLocalSound(small, 0);
  EXPECT_EQ(ChainLength(small), 3);
  EXPECT_EQ(mix_sfx[huge].sampleChain, nullptr);
}

TEST_F(SoundTableTest, InfoReport) {
  test::PrintCapture capture;
  S_PrintSoundInfo();
  char pointer[32];
  // The text form of %p differs between platforms, so the expected address is printed with the
  // same format instead of being written out.
  snprintf(pointer, sizeof(pointer), "%p", static_cast<void*>(mixerOutput.buffer));
  EXPECT_EQ(capture.Text(), std::string("----- Sound Info -----\n"
                                        "    1 stereo\n"
                                        "16384 samples\n"
                                        "   16 samplebits\n"
                                        "    1 submission_chunk\n"
                                        "22050 speed\n") +
                                pointer +
                                " dma buffer\n"
                                "No background file.\n"
                                "----------------------\n");
}

}  // namespace
