// AVI captures written from JPEG frames made by ffmpeg and from raw frames, with audio as
// the mixer would hand it over, read back by ffprobe and decoded by ffmpeg; the header
// table, the chunk padding and index, the audio chunk sizes and warnings, and the roll-over.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "client/cl_cinematic.h"
#include "client/cl_local.h"
#include "client/console_fixture.h"
#include "client/snd_api.h"
#include "common/cmd.h"
#include "common/cvar.h"

namespace {

// A missing file gives an empty vector, so check that a file exists before indexing into it.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian, as AVI stores its numbers: bytes 26 01 00 00 (hex) give 294. The top byte is
// widened to unsigned before the shift, because 128 or more shifted by 24 does not fit an int. The
// caller makes sure that four bytes exist at the offset.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Collects standard output only, so callers that want error messages add 2>&1. A pipe that cannot
// be opened gives an empty string.
std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[512];
  while (pipe && fgets(buffer, sizeof(buffer), pipe)) {
    text += buffer;
  }
  if (pipe) {
    pclose(pipe);
  }
  return text;
}

class Avi : public cltest::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    cls.gfxConfig.videoWidth = 64;
    cls.gfxConfig.videoHeight = 48;
    Cvar_Get("cl_aviFrameRate", "25", CVF_CONFIG);
    Cvar_Get("cl_aviMotionJpeg", "1", CVF_CONFIG);
    Cvar_Get("s_initsound", "1", 0);
    Cvar_Get("s_backend", "", 0);
    Cvar_SetForced("s_backend", "");
    // No sound system is started here, so the format the capture reads is filled in by hand:
    // 16-bit stereo, four bytes for each sample pair.
    mixerOutput.channels = 2;
    mixerOutput.sampleBits = 16;
    mixerOutput.speed = 22050;
  }
  void TearDown() override {
    // Closes a capture that a failed assertion left open; with none running it just returns 0.
    CL_AviFinish();
    mixerOutput = mixeroutput_t{};
    ConsoleTest::TearDown();
  }
  std::string Home(const std::string& name) const { return dir_.Path() + "/home/basekv/" + name; }
  // One second-fraction of a tone as the mixer would hand it over.
  void Audio(int pairs) {
    std::vector<int16_t> pcm(static_cast<size_t>(pairs) * 2);
    for (size_t i = 0; i < pcm.size(); i++) {
      // The values stay within -10000 to 9999, so they fit 16 bits.
      pcm[i] = static_cast<int16_t>((i * 97) % 20000 - 10000);
    }
    CL_AviAppendAudio(reinterpret_cast<const uint8_t*>(pcm.data()), static_cast<int>(pcm.size() * 2));
  }
};

TEST_F(Avi, JpegCaptureWithSoundReadsBackInFfmpeg) {
  const std::string frames = dir_.Path() + "/frames";
  std::filesystem::create_directories(frames);
  ASSERT_EQ(system(("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 10 " + frames +
                    "/f%02d.jpg")
                       .c_str()),
            0);
  ASSERT_EQ(CL_AviBegin("videos/test.avi"), 1);
  EXPECT_EQ(CL_AviBegin("videos/other.avi"), 0);  // one capture at a time
  EXPECT_TRUE(CL_AviIsRecording());
  std::vector<int> sizes;
  for (int i = 1; i <= 10; i++) {
    std::vector<uint8_t> jpeg = ReadAll(frames + "/f" + (i < 10 ? "0" : "") + std::to_string(i) + ".jpg");
    // Makes the third frame odd in length whatever the encoder produced, so the padding check
    // below has at least one case. The extra zero comes after the JPEG data.
    if (jpeg.size() % 2 == 0 && i == 3) {
      jpeg.push_back(0);  // one odd-sized frame at least
    }
    sizes.push_back(static_cast<int>(jpeg.size()));
    CL_AviAppendVideoFrame(jpeg.data(), static_cast<int>(jpeg.size()));
    // 882 pairs are 3528 bytes, exactly one video frame's share, so each picture is followed by
    // one audio chunk and the index gets 20 entries.
    Audio(882);  // 22050 / 25
  }
  std::string said;
  {
    test::PrintCapture capture;
    EXPECT_EQ(CL_AviFinish(), 1);
    said = capture.Text();
  }
  EXPECT_EQ(said, "Wrote 10:10 frames to videos/test.avi\n");
  // The index is collected in a side file during the capture, which must be gone once it is
  // finished.
  EXPECT_FALSE(std::filesystem::exists(Home("videos/test.avi.index.dat")));

  const std::string path = Home("videos/test.avi");
  const std::string probe = Output("ffprobe -v error -count_frames -show_entries "
                                   "stream=codec_name,nb_read_frames,sample_rate,channels,r_frame_rate -of "
                                   "default=nw=1 " + path);
  EXPECT_EQ(probe,
            "codec_name=mjpeg\nr_frame_rate=25/1\nnb_read_frames=10\n"
            "codec_name=pcm_s16le\nsample_rate=22050\nchannels=2\nr_frame_rate=0/0\nnb_read_frames=10\n");
  EXPECT_EQ(Output("ffmpeg -nostdin -v error -i " + path + " -f null - 2>&1"), "");

  // The table's fixed places, the padding after odd frames and the index.
  const std::vector<uint8_t> file = ReadAll(path);
  // The RIFF size leaves out the eight bytes of tag and size in front of it.
  EXPECT_EQ(U32(file, 4), file.size() - 8);
  // The header list's contents start at byte 20, so 294 bytes of them put the next LIST at 314,
  // which is checked below. Byte 56 holds the number of streams.
  EXPECT_EQ(U32(file, 16), 294u);
  EXPECT_EQ(U32(file, 56), 2u);
  EXPECT_EQ(std::string(file.begin() + 314, file.begin() + 318), "LIST");
  EXPECT_EQ(std::string(file.begin() + 322, file.begin() + 326), "movi");
  // The index closes the file: an 8-byte chunk header and 20 entries of 16 bytes.
  const size_t index = file.size() - 20 * 16 - 8;
  ASSERT_EQ(std::string(file.begin() + static_cast<long>(index), file.begin() + static_cast<long>(index) + 4),
            "idx1");
  EXPECT_EQ(U32(file, index + 4), 20u * 16);
  for (int i = 0; i < 10; i++) {
    // Video and audio entries alternate, so the video ones are 32 bytes apart: frame 2 is at index
    // + 72.
    const size_t entry = index + 8 + 32 * i;
    EXPECT_EQ(std::string(file.begin() + static_cast<long>(entry), file.begin() + static_cast<long>(entry) + 4),
              "00dc");
    EXPECT_EQ(U32(file, entry + 4), 0x10u);
    EXPECT_EQ(U32(file, entry + 12), static_cast<uint32_t>(sizes[i]));
    // Index offsets count from the "movi" tag at byte 322, not from the start of the file.
    const size_t chunk = 322 + U32(file, entry + 8);
    EXPECT_EQ(U32(file, chunk + 4), static_cast<uint32_t>(sizes[i]));
    // The recorded size is the true, odd one; the zero that evens the chunk out is not counted in
    // it.
    if (sizes[i] % 2) {
      EXPECT_EQ(file[chunk + 8 + sizes[i]], 0);
    }
  }
  EXPECT_EQ(sizes[2] % 2, 1);
}

TEST_F(Avi, RawFramesWithoutSoundUnderOpenAL) {
  Cvar_SetForced("cl_aviMotionJpeg", "0");
  Cvar_SetForced("s_backend", "OpenAL");
  std::string said;
  {
    test::PrintCapture capture;
    ASSERT_EQ(CL_AviBegin("videos/raw.avi"), 1);
    said = capture.Text();
  }
  EXPECT_NE(said.find("Audio capture is not supported with OpenAL"), std::string::npos);
  std::vector<uint8_t> frame(64 * 48 * 3);
  for (int i = 0; i < 5; i++) {
    for (size_t p = 0; p < frame.size(); p++) {
      frame[p] = static_cast<uint8_t>(p * 7 + i * 40);
    }
    CL_AviAppendVideoFrame(frame.data(), static_cast<int>(frame.size()));
    Audio(882);  // ignored without an audio stream
  }
  ASSERT_EQ(CL_AviFinish(), 1);
  const std::string path = Home("videos/raw.avi");
  const std::vector<uint8_t> file = ReadAll(path);
  // Without the audio stream's headers the list is 102 bytes shorter, and 20 + 192 puts the next
  // LIST at 212.
  EXPECT_EQ(U32(file, 16), 192u);
  EXPECT_EQ(U32(file, 56), 1u);
  EXPECT_EQ(std::string(file.begin() + 212, file.begin() + 216), "LIST");
  EXPECT_EQ(Output("ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames -of default=nw=1 " +
                   path),
            "codec_name=rawvideo\nnb_read_frames=5\n");
  EXPECT_EQ(Output("ffmpeg -nostdin -v error -i " + path + " -f null - 2>&1"), "");
}

TEST_F(Avi, AudioChunksFollowTheFrameRate) {
  struct {
    const char* rate;
    const char* warning;
    int chunkBytes;
  } cases[] = {{"30", "", 2940}, {"40", "^3WARNING: cl_aviFrameRate is not a divisor of the audio rate, suggest 35\n", 2208}};
  for (const auto& c : cases) {
    Cvar_SetForced("cl_aviFrameRate", c.rate);
    std::string said;
    {
      test::PrintCapture capture;
      ASSERT_EQ(CL_AviBegin("videos/sound.avi"), 1);
      said = capture.Text();
    }
    EXPECT_EQ(said, c.warning);
    Audio(c.chunkBytes / 4 - 1);  // one sample frame short: nothing written yet
    Audio(1);
    Audio(c.chunkBytes / 4);
    CL_AviFinish();
    const std::vector<uint8_t> file = ReadAll(Home("videos/sound.avi"));
    // Exactly two audio chunks are expected, so the index has two entries; the size is the last
    // field of each, 12 bytes in.
    const size_t index = file.size() - 2 * 16 - 8;
    EXPECT_EQ(U32(file, index + 8 + 12), static_cast<uint32_t>(c.chunkBytes)) << c.rate;
    EXPECT_EQ(U32(file, index + 24 + 12), static_cast<uint32_t>(c.chunkBytes)) << c.rate;
  }
  // A frame rate of zero refuses the capture, and finishing then reports nothing.
  Cvar_SetForced("cl_aviFrameRate", "0");
  EXPECT_EQ(CL_AviBegin("videos/never.avi"), 0);
  std::string said;
  {
    test::PrintCapture capture;
    EXPECT_EQ(CL_AviFinish(), 0);
    said = capture.Text();
  }
  EXPECT_EQ(said, "");
}

TEST_F(Avi, RollsOverBeforeTwoGigabytes) {
  ASSERT_EQ(CL_AviBegin("videos/long.avi"), 1);
  const uint8_t frame[100] = {};
  CL_AviAppendVideoFrame(frame, sizeof(frame));
  // Moves the size count to 600 bytes below the limit without writing two gigabytes, leaving room
  // for one more small frame but not two.
  CL_AviSkipAheadForTests(0x7fffffff - 600);
  CL_AviAppendVideoFrame(frame, sizeof(frame));  // fits
  CL_AviAppendVideoFrame(frame, sizeof(frame));  // would pass the limit: a new file
  EXPECT_TRUE(CL_AviIsRecording());
  EXPECT_TRUE(std::filesystem::exists(Home("videos/long.avi_")));
  CL_AviAppendVideoFrame(frame, sizeof(frame));
  ASSERT_EQ(CL_AviFinish(), 1);
  const std::vector<uint8_t> second = ReadAll(Home("videos/long.avi_"));
  // Byte 48 is the header's frame total. Only the frame appended after the roll-over counts.
  EXPECT_EQ(U32(second, 48), 1u);  // the dropped frame is not in either file
}

TEST_F(Avi, VideoCommandsCaptureOnlyDemoPlayback) {
  Cmd_AddCommand("video", CL_VideoCommand);
  Cmd_AddCommand("stopvideo", CL_StopVideoCommand);
  EXPECT_EQ(Command("video"), "The video command can only be used when playing back demos\n");
  EXPECT_FALSE(CL_AviIsRecording());
  clconn.demoPlaying = 1;
  // Without a name: the first free number, then the next one.
  for (const char* expected : {"videos/video0000.avi", "videos/video0001.avi"}) {
    Command("video");
    EXPECT_TRUE(CL_AviIsRecording());
    EXPECT_EQ(Command("stopvideo"), "Wrote 0:0 frames to " + std::string(expected) + "\n");
    EXPECT_TRUE(std::filesystem::exists(Home(expected)));
  }
  Command("video named");
  EXPECT_EQ(Command("stopvideo"), "Wrote 0:0 frames to videos/named.avi\n");
  // With no capture running the command stays silent.
  EXPECT_EQ(Command("stopvideo"), "");
  // The demo flag and the commands outlive the test, so they are put back by hand.
  clconn.demoPlaying = 0;
  Cmd_DeleteCommand("video");
  Cmd_DeleteCommand("stopvideo");
}

}  // namespace
