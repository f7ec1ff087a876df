// The codec list and the WAVE reader: files made by sox in every format the game uses,
// checked against soxi and against their own bytes, and malformed files made by the
// fixture script.
#include <cstring>
#include <string>

#include "client/snd_codec.h"
#include "client/snd_fixture.h"
#include "common/memory/zone.h"

namespace {

using test::DataChunk;

// The codecs are set up after the file fixture and shut down before it, so they exist only while
// the fixture's files do.
class WavTest : public test::SoundFilesTest {
 protected:
  void SetUp() override {
    SoundFilesTest::SetUp();
    Snd_InitCodecs();
  }
  void TearDown() override {
    Snd_ShutdownCodecs();
    SoundFilesTest::TearDown();
  }

  // Loads a file; the PCM as text (empty when the load failed) and the info.
  std::string Load(const std::string& name, soundinfo_t* info, bool* loaded = nullptr) {
    void* data = Snd_LoadSoundFile(name.c_str(), info);
    // An empty string can also come from a file with no samples, so callers that must tell failure
    // apart pass the flag.
    if (loaded) *loaded = data != nullptr;
    if (!data) return {};
    // The length comes from info->size because PCM may contain zero bytes. The copy is made before
    // Z_Free, since the loaded buffer belongs to the caller and must be released here.
    std::string pcm(static_cast<const char*>(data), static_cast<size_t>(info->size));
    Z_Free(data);
    return pcm;
  }

  // Reads a whole stream in pieces of the given size.
  static std::string ReadStream(soundstream_t* stream, int piece) {
    std::string out;
    // The buffer is exactly one piece long. The loop appends only the n bytes delivered, so a
    // short last piece adds no stale bytes, and it stops on 0 or a negative answer.
    std::string buffer(static_cast<size_t>(piece), '\0');
    int n;
    while ((n = Snd_ReadStream(stream, piece, buffer.data())) > 0) out.append(buffer.data(), static_cast<size_t>(n));
    return out;
  }
};

TEST_F(WavTest, SoxFilesLoadWithTheirOwnFormatAndBytes) {
  for (int rate : {11025, 22050, 44100}) {
    for (int bits : {8, 16}) {
      for (int channels : {1, 2}) {
        const std::string name = "sound/sox" + std::to_string(rate) + "_" + std::to_string(bits) + "_" +
                                 std::to_string(channels) + ".wav";
        // WAVE stores 8-bit samples unsigned and 16-bit samples signed, so the encoding is chosen
        // along with the bit count.
        const std::string path = Sox(name, "-r " + std::to_string(rate) + " -b " + std::to_string(bits) + " -c " +
                                               std::to_string(channels) + (bits == 8 ? " -e unsigned" : " -e signed"),
                                     "synth 0.05 sine 440 vol 0.5");
        soundinfo_t info{};
        const std::string pcm = Load(name, &info);
        SCOPED_TRACE(name);
        EXPECT_EQ(info.rate, std::stoi(test::RunCommand("soxi -r " + test::Quote(path))));
        EXPECT_EQ(info.channels, std::stoi(test::RunCommand("soxi -c " + test::Quote(path))));
        EXPECT_EQ(info.width * 8, std::stoi(test::RunCommand("soxi -b " + test::Quote(path))));
        // soxi -s counts samples per channel, so info.samples is a number of frames; the byte size
        // multiplies it by width and channels.
        EXPECT_EQ(info.samples, std::stoi(test::RunCommand("soxi -s " + test::Quote(path))));
        EXPECT_EQ(info.size, info.samples * info.width * info.channels);
        EXPECT_EQ(info.dataOffset, 0);
        // The data chunk is the file's last: its bytes are the file's tail, before the pad
        // byte of an odd length.
        const std::string file = GameBytes(name);
        // RIFF chunks are padded to an even length, and the pad byte is not counted in the chunk's
        // size. An 8-bit mono file with an odd number of frames therefore ends one byte after its
        // last sample.
        const size_t pad = pcm.size() % 2;
        // This must stop the test: with a shorter file the subtraction below would wrap around and
        // substr would throw.
        ASSERT_GE(file.size(), pcm.size() + pad);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing thousands of raw sample
        // bytes.
        EXPECT_TRUE(pcm == file.substr(file.size() - pcm.size() - pad, pcm.size()));
      }
    }
  }
}

TEST_F(WavTest, ChunkWalkSkipsWhatItDoesNotRead) {
  struct Case {
    const char* what;
    std::vector<std::string> specs;
    int channels, width;
  };
  // Width is the number of whole bytes in a sample, so 12 bits give 12 / 8 = 1. The junk chunk of
  // 7 bytes occupies 8 with its pad; a walk that advanced by 7 would read the next tag one byte
  // too early.
  const Case cases[] = {
      {"fmt of 18 bytes", {"fmt:1:22050:16:2", "data:seq:100"}, 1, 2},
      {"EXTENSIBLE fmt of 40 bytes", {"fmt:2:22050:16:24:0xFFFE", "data:seq:100"}, 2, 2},
      {"odd chunk with its pad byte", {"fmt:1:22050:16", "chunk:junk:7", "data:seq:100"}, 1, 2},
      {"LIST chunk between fmt and data", {"fmt:2:11025:8", "chunk:LIST:26", "data:seq:99"}, 2, 1},
      {"chunks before fmt", {"chunk:bext:10", "fmt:1:44100:16", "data:seq:50"}, 1, 2},
      {"12 bits per sample read as bytes", {"fmt:1:22050:12", "data:seq:64"}, 1, 1},
      {"trailing chunk after data", {"fmt:1:22050:16", "data:seq:40", "chunk:cue :24"}, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DataChunk chunk = Wavmaker("sound/walk.wav", c.specs);
    soundinfo_t info{};
    bool loaded = false;
    const std::string pcm = Load("sound/walk.wav", &info, &loaded);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.width, c.width);
    // The comparison covers exactly the data chunk, so bytes of a skipped or trailing chunk among
    // the samples would show up here.
    EXPECT_EQ(pcm, GameBytes("sound/walk.wav").substr(static_cast<size_t>(chunk.offset), static_cast<size_t>(chunk.length)));
    // Frames are bytes divided by width and channels: 99 frames of 8-bit stereo are 198 bytes, and
    // 198 / 1 / 2 = 99.
    EXPECT_EQ(info.samples, chunk.length / c.width / c.channels);
  }
}

TEST_F(WavTest, UnplayableFilesAreRefusedWithTheirMessage) {
  struct Case {
    const char* what;
    std::vector<std::string> specs;
    const char* message;
  };
  // A length item overrides the size written for the chunk after it. 4294967295 is -1 when the
  // rate is read as a signed 32-bit number, and skipping 0x7ffffff0 bytes runs past the end of the
  // file, so the data chunk behind it is never reached.
  const Case cases[] = {
      {"4 bits", {"fmt:1:22050:4", "data:seq:10"}, "^1ERROR: Less than 8 bit sound is not supported\n"},
      {"no fmt", {"data:seq:10"}, "^1ERROR: Couldn't find \"fmt\" chunk\n"},
      {"tags are case-sensitive", {"chunk:FMT :16", "data:seq:10"}, "^1ERROR: Couldn't find \"fmt\" chunk\n"},
      {"no data", {"fmt:1:22050:16", "chunk:DATA:10"}, "^1ERROR: Couldn't find \"data\" chunk\n"},
      {"negative length", {"fmt:1:22050:16", "length:-8", "chunk:junk:8", "data:seq:10"},
       "^3WARNING: Negative chunk length\n"},
      {"chunk longer than the file", {"fmt:1:22050:16", "length:0x7ffffff0", "chunk:junk:8", "data:seq:10"},
       "^1ERROR: Couldn't find \"data\" chunk\n"},
      {"fmt shorter than its fields", {"length:12", "fmt:1:22050:16", "data:seq:10"}, "\"fmt\" chunk too short"},
      {"no channels", {"fmt:0:22050:16", "data:seq:10"}, "Unsupported WAVE format: 0 channels"},
      {"three channels", {"fmt:3:22050:16", "data:seq:10"}, "Unsupported WAVE format: 3 channels"},
      {"rate 0", {"fmt:1:0:16", "data:seq:10"}, "16 bits, 0 Hz"},
      {"negative rate", {"fmt:1:4294967295:16", "data:seq:10"}, "16 bits, -1 Hz"},
      {"24 bits", {"fmt:1:22050:24", "data:hex:000000"}, "1 channels, 24 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wavmaker("sound/bad.wav", c.specs);
    test::PrintCapture capture;
    soundinfo_t info{};
    // The flag starts as true, so the expectation below holds only if Load really cleared it.
    bool loaded = true;
    Load("sound/bad.wav", &info, &loaded);
    EXPECT_FALSE(loaded);
    // Some expected messages are whole lines and others only fragments, so they are searched for.
    // The reader's specific reason is followed up by the general message that names the file.
    EXPECT_NE(capture.Text().find(c.message), std::string::npos) << capture.Text();
    EXPECT_NE(capture.Text().find("^1ERROR: Incorrect/unsupported format in \"sound/bad.wav\"\n"), std::string::npos);
  }
}

TEST_F(WavTest, DataLengthIsHeldToTheBytesThere) {
  // A data chunk declaring far more than the file holds loads only what is there, and so
  // does a file cut in the middle of its samples.
  Wavmaker("sound/huge.wav", {"fmt:1:22050:16", "length:0x7ffffff0", "data:seq:300"});
  soundinfo_t info{};
  std::string pcm = Load("sound/huge.wav", &info);
  // 300 frames of 16-bit mono are 600 bytes, whatever the chunk header claims.
  EXPECT_EQ(info.size, 600);
  EXPECT_EQ(info.samples, 300);

  // The file is cut to 145 bytes. With a 16-byte fmt chunk the samples start at byte 44, which
  // leaves 101 bytes: 25 whole frames of 4 bytes and one byte over.
  const DataChunk chunk = Wavmaker("sound/cut.wav", {"--truncate", "145", "fmt:2:22050:16", "data:seq:100"});
  pcm = Load("sound/cut.wav", &info);
  EXPECT_EQ(info.size, 145 - chunk.offset);
  EXPECT_EQ(info.samples, (145 - chunk.offset) / 4);
  // The size is not rounded down to whole frames, so the PCM still includes the odd byte that
  // info.samples leaves out.
  EXPECT_EQ(pcm, GameBytes("sound/cut.wav").substr(static_cast<size_t>(chunk.offset)));
}

TEST_F(WavTest, StreamsDeliverTheDataChunkAndNothingAfterIt) {
  const DataChunk chunk = Wavmaker("music/song.wav", {"fmt:2:22050:16", "data:seq:3001", "chunk:LIST:100"});
  soundstream_t* stream = Snd_OpenStream("music/song.wav");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->info.channels, 2);
  EXPECT_EQ(stream->info.rate, 22050);
  // The stream's length is that of the whole file, headers and trailing LIST chunk included, so it
  // cannot serve as the amount of PCM.
  EXPECT_EQ(stream->length, static_cast<int>(GameBytes("music/song.wav").size()));
  // A piece of 999 bytes is not a multiple of the 4-byte frame, so reads start and end inside
  // frames. The 12004 bytes arrive as 12 full pieces and a last one of 16.
  const std::string pcm = ReadStream(stream, 999);
  EXPECT_EQ(pcm, GameBytes("music/song.wav").substr(static_cast<size_t>(chunk.offset), static_cast<size_t>(chunk.length)));
  // At the end of the data a read answers 0 and does not touch the buffer, which is why null can
  // be passed here.
  EXPECT_EQ(Snd_ReadStream(stream, 100, nullptr), 0);
  Snd_CloseStream(stream);

  test::PrintCapture capture;
  EXPECT_EQ(Snd_OpenStream("music/absent.wav"), nullptr);
  EXPECT_NE(capture.Text().find("Can't read sound file music/absent.wav\n"), std::string::npos);
  Wavmaker("music/bad.wav", {"fmt:1:22050:4", "data:seq:10"});
  EXPECT_EQ(Snd_OpenStream("music/bad.wav"), nullptr);
}

TEST_F(WavTest, ExtensionRules) {
  EXPECT_STREQ(Snd_FileExtension("sound/a.wav"), ".wav");
  // Only a dot after the last slash counts, and it must not be the name's first character. With
  // several dots the last one wins, and the extension keeps its case.
  EXPECT_EQ(Snd_FileExtension("sound.d/a"), nullptr);
  EXPECT_EQ(Snd_FileExtension(".wav"), nullptr);
  EXPECT_STREQ(Snd_FileExtension("a.b.WAV"), ".WAV");

  Wavmaker("sound/plain.wav", {"fmt:1:22050:16", "data:seq:10"});
  // 12 frames against the 10 of plain.wav let the count below prove which of the two files was
  // loaded.
  Wavmaker("sound.d/x.wav", {"fmt:1:22050:16", "data:seq:12"});
  soundinfo_t info{};
  bool loaded = false;
  // A name without an extension is completed with one that a codec knows. The directory's dot in
  // sound.d must not be taken for an extension, or the second load would fail.
  Load("sound/plain", &info, &loaded);
  EXPECT_TRUE(loaded);
  Load("sound.d/x", &info, &loaded);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(info.samples, 12);

  // An extension that no codec handles and a bare name that no codec can complete end in the same
  // message.
  for (const char* name : {"sound/plain.mp3", "sound/missing"}) {
    test::PrintCapture capture;
    Load(name, &info, &loaded);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(capture.Text(), std::string("Unknown extension for ") + name + "\n");
  }
  test::PrintCapture capture;
  // Here the extension is known, so the codec is chosen first and the failure is reported by the
  // open.
  Load("sound/missing.wav", &info, &loaded);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(capture.Text(), "^1ERROR: Could not open \"sound/missing.wav\"\n");
}

TEST_F(WavTest, MemorySourceReadsTheSameAsAFile) {
  const DataChunk chunk = Wavmaker("sound/mem.wav", {"fmt:2:44100:8", "chunk:odd:3", "data:seq:77"});
  const std::string file = GameBytes("sound/mem.wav");
  // The source only points into file, so that string must outlive it and stay unchanged while the
  // header is read.
  wavsource_t source = {0, reinterpret_cast<const uint8_t*>(file.data()), static_cast<int32_t>(file.size()), 0};
  soundinfo_t info{};
  ASSERT_EQ(Wav_ReadHeader(&source, &info), 1);
  // Reading the header leaves the position on the first sample byte, past the 3-byte chunk and its
  // pad, so the caller can read PCM from there at once.
  EXPECT_EQ(source.position, chunk.offset);
  EXPECT_EQ(info.size, chunk.length);
  EXPECT_EQ(info.samples, 77);
  EXPECT_EQ(info.rate, 44100);
}

}  // namespace
