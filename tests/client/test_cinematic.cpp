// RoQ films made by ffmpeg, played through the cinematic player frame by frame: every
// frame equals ffmpeg's decoding converted with the documented colour tables (an oracle in
// Python), the DPCM sound equals ffmpeg's 16-bit output, and damaged films end cleanly.
// Also the player's handle, hold, loop, restart and drawing rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "client/cl_cin_local.h"
#include "client/cl_cinematic.h"
#include "client/console_fixture.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "sys/sys.h"

namespace {

int fakeClock;
int FakeClock() { return fakeClock; }
std::vector<int16_t> pushed;
void CollectSamples(int stream, int samples, int rate, int width, int channels, const void* data, float volume) {
  EXPECT_EQ(stream, 0);
  EXPECT_EQ(rate, 22050);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(volume, 1.0f);
  const auto* s = static_cast<const int16_t*>(data);
  pushed.insert(pushed.end(), s, s + samples * 2);
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Cinematic : public cltest::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    CIN_ResetForTests();
    CIN_SetFilmClock(FakeClock);
    CIN_SetSampleSink(CollectSamples);
    fakeClock = 1000;
    pushed.clear();
    Cvar_Get("r_inGameVideo", "1", 0);
    Cvar_Get("nextmap", "", 0);
  }
  void TearDown() override {
    CIN_ResetForTests();
    CIN_SetSampleSink(nullptr);
    ConsoleTest::TearDown();
  }
  std::string Video(const std::string& name) const { return dir_.Path() + "/base/basekv/video/" + name; }
  static void Run(const std::string& command) { ASSERT_EQ(system(command.c_str()), 0) << command; }
  // A film of `seconds` of ffmpeg's test picture and a 440 Hz tone.
  void MakeFilm(const std::string& name, const char* size, int channels, double seconds = 1) {
    std::filesystem::create_directories(dir_.Path() + "/base/basekv/video");
    Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + std::string(size) +
        ":rate=30 -f lavfi -i sine=frequency=440:sample_rate=22050 -t " + std::to_string(seconds) + " -ac " +
        std::to_string(channels) + " -c:v roqvideo -c:a roq_dpcm -f roq " + Video(name) + " 2>/dev/null");
  }
  void Edit(const char* kind, const std::string& from, const std::string& to) {
    Run("python3 " TAZU_SOURCE_DIR "/tests/client/roq_tool.py edit " + std::string(kind) + " " + Video(from) + " " +
        Video(to));
  }
  // Advances to the given frame on the film clock (30 frames a second).
  int AdvanceTo(int handle, int frame) {
    fakeClock = start_ + (frame * 100 + 2) / 3;
    return CIN_AdvanceFrame(handle);
  }
  // Plays a film and runs it to its info chunk, which starts the film clock.
  int Play(const char* name, int flags) {
    const int handle = SCR_PlayCinematic(name, 0, 0, 640, 480, flags);
    if (handle >= 0) {
      CIN_AdvanceFrame(handle);
    }
    start_ = fakeClock;
    return handle;
  }
  int start_ = 0;
};

TEST_F(Cinematic, FramesAndSoundEqualFfmpegsDecoding) {
  struct {
    const char* size;
    int width, height, channels;
  } films[] = {{"64x64", 64, 64, 2}, {"128x48", 128, 48, 1}, {"96x48", 96, 48, 2}};
  for (const auto& f : films) {
    SCOPED_TRACE(f.size);
    const std::string name = std::string("film") + f.size + ".roq";
    MakeFilm(name, f.size, f.channels);
    const std::string yuv = dir_.Path() + "/frames.yuv";
    const std::string rgba = dir_.Path() + "/frames.rgba";
    const std::string pcm = dir_.Path() + "/sound.pcm";
    Run("ffmpeg -nostdin -v quiet -y -i " + Video(name) + " -f rawvideo -pix_fmt yuvj444p " + yuv);
    // ffmpeg's own channel count: its mono-to-stereo mix would scale the samples down.
    Run("ffmpeg -nostdin -v quiet -y -i " + Video(name) + " -f s16le -ac " + std::to_string(f.channels) + " " + pcm);
    Run("python3 " TAZU_SOURCE_DIR "/tests/client/roq_tool.py oracle " + yuv + " " + std::to_string(f.width) + " " +
        std::to_string(f.height) + " " + rgba);
    const std::vector<uint8_t> expected = ReadAll(rgba);
    const size_t frameBytes = static_cast<size_t>(f.width) * f.height * 4;
    ASSERT_EQ(expected.size() % frameBytes, 0u);
    const int frames = static_cast<int>(expected.size() / frameBytes);
    ASSERT_GE(frames, 29);

    pushed.clear();
    const int handle = Play(name.c_str(), 0);
    ASSERT_GE(handle, 0);
    for (int frame = 1; frame <= frames; frame++) {
      ASSERT_EQ(AdvanceTo(handle, frame), CINSTATE_PLAYING) << frame;
      int w = 0, h = 0;
      const uint8_t* rgbaFrame = CIN_FrameOf(handle, &w, &h);
      ASSERT_NE(rgbaFrame, nullptr);
      ASSERT_EQ(w, f.width);
      ASSERT_EQ(h, f.height);
      ASSERT_EQ(memcmp(rgbaFrame, expected.data() + (frame - 1) * frameBytes, frameBytes), 0) << "frame " << frame;
    }
    // Past the last chunk the film ends and gives its handle back.
    fakeClock += 2000;
    EXPECT_EQ(CIN_AdvanceFrame(handle), CINSTATE_END);
    EXPECT_EQ(CIN_FrameOf(handle, nullptr, nullptr), nullptr);
    // Mono films are pushed as stereo pairs of equal samples.
    const std::vector<uint8_t> bytes = ReadAll(pcm);
    std::vector<int16_t> sound(bytes.size() / 2);
    memcpy(sound.data(), bytes.data(), bytes.size());
    std::vector<int16_t> heard = pushed;
    if (f.channels == 1) {
      heard.clear();
      for (size_t i = 0; i + 1 < pushed.size(); i += 2) {
        EXPECT_EQ(pushed[i], pushed[i + 1]);
        heard.push_back(pushed[i]);
      }
    }
    EXPECT_EQ(heard, sound);
  }
}

TEST_F(Cinematic, HandlesHoldLoopAndRestart) {
  MakeFilm("a.roq", "64x64", 2, 0.5);
  MakeFilm("b.roq", "64x64", 2, 0.5);
  // Bad handles everywhere, and handles not in use.
  for (int handle : {-1, -100, 16, 3}) {
    EXPECT_EQ(CIN_AdvanceFrame(handle), CINSTATE_END);
    EXPECT_EQ(CIN_StopCinematic(handle), CINSTATE_END);
    CIN_ShowFrame(handle);
    CIN_UploadFrame(handle);
    CIN_SetPlacement(handle, 0, 0, 1, 1);
  }
  EXPECT_EQ(SCR_PlayCinematic("missing.roq", 0, 0, 10, 10, 0), -1);

  const int a = Play("a.roq", 0);
  EXPECT_EQ(SCR_PlayCinematic("a.roq", 1, 1, 2, 2, 0), a);  // the same film, not restarted
  EXPECT_EQ(AdvanceTo(a, 5), CINSTATE_PLAYING);
  EXPECT_EQ(cinHandles[a].framesDecoded, 5);
  // One decoder: each switch of the decoded film starts that film over.
  const int b = SCR_PlayCinematic("b.roq", 0, 0, 64, 64, 0);
  ASSERT_NE(a, b);
  EXPECT_EQ(CIN_AdvanceFrame(a), CINSTATE_PLAYING);
  EXPECT_EQ(cinHandles[a].framesDecoded, -1);
  EXPECT_EQ(CIN_AdvanceFrame(b), CINSTATE_PLAYING);
  EXPECT_EQ(cinHandles[b].framesDecoded, -1);
  EXPECT_EQ(CIN_StopCinematic(a), CINSTATE_END);
  EXPECT_EQ(CIN_StopCinematic(b), CINSTATE_END);

  // Held at its end: idle on its last frame.
  const int held = Play("a.roq", CINF_HOLD);
  EXPECT_EQ(AdvanceTo(held, 40), CINSTATE_IDLE);
  int w = 0, h = 0;
  EXPECT_NE(CIN_FrameOf(held, &w, &h), nullptr);
  EXPECT_EQ(CIN_AdvanceFrame(held), CINSTATE_IDLE);
  CIN_StopCinematic(held);

  // Looping: at the end it starts over and plays on from its first frame.
  const int loop = Play("a.roq", CINF_LOOP);
  EXPECT_EQ(AdvanceTo(loop, 40), CINSTATE_PLAYING);
  EXPECT_EQ(cinHandles[loop].framesDecoded, -1);
  CIN_AdvanceFrame(loop);  // its info chunk again
  start_ = fakeClock;
  EXPECT_EQ(AdvanceTo(loop, 2), CINSTATE_PLAYING);
  EXPECT_EQ(cinHandles[loop].framesDecoded, 2);
  CIN_StopCinematic(loop);

  // The table holds 16 films (system films are opened anew each time).
  for (int i = 0; i < MAX_CINEMATICS; i++) {
    ASSERT_EQ(SCR_PlayCinematic("a.roq", 0, 0, 1, 1, CINF_SYSTEM), i);
  }
  std::string message;
  EXPECT_EQ(ErrorOf([] { SCR_PlayCinematic("b.roq", 0, 0, 1, 1, 0); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "CIN_HandleForVideo: none free");
}

TEST_F(Cinematic, DamagedFilmsEndCleanly) {
  MakeFilm("good.roq", "64x64", 2);
  const struct {
    const char* kind;
    bool plays;  // the play itself succeeds
  } edits[] = {{"first_oversized", false}, {"later_oversized", true}, {"huge_info", true}, {"zero_info", true},
               {"unknown_id", true},       {"truncated", true},       {"short_video", true}, {"wild_motion", true},
               {"in_memory", true}};
  for (const auto& e : edits) {
    SCOPED_TRACE(e.kind);
    const std::string name = std::string(e.kind) + ".roq";
    Edit(e.kind, "good.roq", name);
    const int handle = Play(name.c_str(), 0);
    if (!e.plays) {
      EXPECT_EQ(handle, -1);
      continue;
    }
    ASSERT_GE(handle, 0);
    int status = CINSTATE_PLAYING;
    for (int frame = 1; frame <= 40 && status != CINSTATE_END; frame++) {
      status = AdvanceTo(handle, frame);
    }
    EXPECT_EQ(status, CINSTATE_END);
    EXPECT_EQ(CIN_AdvanceFrame(handle), CINSTATE_END);
    EXPECT_EQ(cinHandles[handle].path[0], '\0');  // the handle is given back
  }
  // The header is checked again when a looping film starts over: here the file went bad
  // while it played.
  Edit("first_oversized", "good.roq", "bad.roq");
  std::filesystem::copy_file(Video("good.roq"), Video("swap.roq"));
  const int swapped = Play("swap.roq", CINF_LOOP);
  ASSERT_GE(swapped, 0);
  EXPECT_EQ(AdvanceTo(swapped, 2), CINSTATE_PLAYING);
  std::filesystem::rename(Video("bad.roq"), Video("swap.roq"));
  int status = CINSTATE_PLAYING;
  for (int frame = 3; frame <= 40 && status != CINSTATE_END; frame++) {
    status = AdvanceTo(swapped, frame);
  }
  EXPECT_EQ(status, CINSTATE_END);
  EXPECT_EQ(cinHandles[swapped].path[0], '\0');
  // A film kept in memory decodes the frames it holds like the file would.
  Edit("in_memory", "good.roq", "kept.roq");
  const int kept = Play("kept.roq", 0);
  EXPECT_EQ(AdvanceTo(kept, 3), CINSTATE_PLAYING);
  EXPECT_EQ(cinHandles[kept].framesDecoded, 3);
}

TEST_F(Cinematic, DrawingReducesLargeFramesAndUploadsKeepTheirSize) {
  MakeFilm("big.roq", "512x512", 2, 0.2);
  cls.gfxConfig.maxTexSize = 256;
  std::string said;
  int handle;
  {
    test::PrintCapture capture;
    handle = Play("big.roq", 0);
    AdvanceTo(handle, 1);
    said = capture.Text();
  }
  EXPECT_NE(said.find("HACK: approxmimating cinematic for Rage Pro or Voodoo\n"), std::string::npos);
  renderer_.ClearCalls();
  CIN_SetPlacement(handle, 0, 0, 320, 240);
  CIN_ShowFrame(handle);
  CIN_ShowFrame(handle);
  EXPECT_EQ(renderer_.CallsStartingWith("drawStretchRaw"),
            (std::vector<std::string>{"drawStretchRaw 0 0 320 240 256 256 " + std::to_string(handle) + " 1",
                                      "drawStretchRaw 0 0 320 240 256 256 " + std::to_string(handle) + " 0"}));
  CIN_UploadFrame(handle);
  EXPECT_EQ(renderer_.CallsStartingWith("uploadCinematicFrame").back(),
            "uploadCinematicFrame 256 256 512 512 " + std::to_string(handle) + " 0");
}

TEST_F(Cinematic, TheCinematicCommandPlaysASystemFilm) {
  MakeFilm("end.roq", "64x64", 2, 0.3);
  CIN_SetFilmClock(nullptr);  // the command runs until the first frame on the real clock
  Cmd_AddCommand("cinematic", CIN_PlayCinematicCommand);
  Cvar_SetForced("nextmap", "echo after");
  Cmd_ExecuteLine("cinematic end.roq");
  EXPECT_EQ(cls.state, CLST_CINEMATIC);
  renderer_.ClearCalls();
  CIN_ShowScreenFilm();
  EXPECT_EQ(renderer_.CallsStartingWith("drawStretchRaw").size(), 1u);
  CIN_StopScreenFilm();
  EXPECT_EQ(cls.state, CLST_DISCONNECTED);
  EXPECT_STREQ(Cvar_ReadString("nextmap"), "");
  // A missing film says so and leaves the state alone.
  std::string said = Command("cinematic nothere.roq");
  EXPECT_NE(said.find("nothere.roq"), std::string::npos);
  EXPECT_EQ(cls.state, CLST_DISCONNECTED);
}

TEST_F(Cinematic, SoundBeforeThePictureAndStillSurfaces) {
  MakeFilm("a.roq", "64x64", 2, 0.5);
  Edit("audio_first", "a.roq", "early.roq");
  // Sound that comes before the info chunk restarts the stream and is heard the same.
  std::vector<int16_t> heard[2];
  const char* names[2] = {"a.roq", "early.roq"};
  for (int i = 0; i < 2; i++) {
    pushed.clear();
    const int handle = Play(names[i], 0);
    int status = CINSTATE_PLAYING;
    for (int frame = 1; frame <= 40 && status != CINSTATE_END; frame++) {
      status = AdvanceTo(handle, frame);
    }
    EXPECT_EQ(status, CINSTATE_END) << names[i];
    heard[i] = pushed;
  }
  EXPECT_FALSE(heard[0].empty());
  EXPECT_EQ(heard[0], heard[1]);

  // With r_inGameVideo 0 a surface film shows its first frames and then stands still.
  Cvar_SetForced("r_inGameVideo", "0");
  const int surface = Play("a.roq", CINF_SHADER);
  std::vector<std::string> uploads;
  for (int frame = 1; frame <= 4; frame++) {
    AdvanceTo(surface, frame);
    renderer_.ClearCalls();
    CIN_UploadFrame(surface);
    uploads.push_back(renderer_.CallsStartingWith("uploadCinematicFrame").back());
  }
  const std::string prefix = "uploadCinematicFrame 256 256 64 64 " + std::to_string(surface);
  EXPECT_EQ(uploads, (std::vector<std::string>{prefix + " 1", prefix + " 1", prefix + " 0", prefix + " 0"}));
  EXPECT_EQ(cinHandles[surface].framesDecoded, 2);
  CIN_StopCinematic(surface);
}

TEST_F(Cinematic, TheFilmClockIsScaledTwice) {
  Cvar_Get("timescale", "1", 0);
  Cvar_SetForced("timescale", "2");
  CIN_SetFilmClock(nullptr);
  const int before = Sys_ClockMsec();
  const int clock = CIN_FilmClock();
  const int after = Sys_ClockMsec();
  EXPECT_GE(clock, 4 * before - 4);
  EXPECT_LE(clock, 4 * after);
  Cvar_SetForced("timescale", "1");
}

}  // namespace
