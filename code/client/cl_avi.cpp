// The AVI capture: a RIFF file with one motion-JPEG (or raw) video stream and, with the
// software mixer, one 16-bit stereo PCM stream; "00dc" and "01wb" chunks interleaved as
// frames and mixed sound arrive, their index kept in a side file and appended at the end,
// and a new file begun before the 2 GB a RIFF size can describe.
#include <cmath>
#include <cstring>

#include "client/cl_cinematic.h"
#include "client/cl_local.h"
#include "client/snd_api.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "common/memory/zone.h"
#include "common/print.h"

namespace {

// Writes captured pictures and sound into an AVI file whose sizes and counts are known only at the
// end. CL_AviBegin opens the file and its index side file and writes a provisional header; the
// append calls add chunks through WriteChunk, which keeps the file size, the movi size and the
// index in step; CL_AviFinish copies the index behind the chunks and writes the header again with
// the final numbers. The header is put together in the staging buffer, while sound gathers in
// audioBuffer until a frame's worth is there. When the size limit nears, RollOver finishes one
// file and begins the next.
constexpr int STAGING_BYTES = 2048;
constexpr int AUDIO_BUFFER_BYTES = 44100;
constexpr int CHUNK_STACK = 16;
constexpr int64_t RIFF_LIMIT = 0x7fffffff;

struct avistate_t {
  bool open;
  fshandle_t file;
  fshandle_t indexFile;
  char fileName[MAX_YPATH];
  int32_t fileSize;
  // Where the movi list starts in the file: 212 without sound, 314 with it.
  int32_t moviOffset;
  // Counts the four bytes of "movi" and the chunks with their headers and padding.
  int32_t moviSize;
  int32_t indexCount;
  int32_t frameRate;
  int32_t microsecondsPerFrame;
  int32_t width;
  int32_t height;
  int32_t videoFrames;
  int32_t largestVideoChunk;
  bool motionJpeg;
  bool audio;
  int32_t audioRate;
  int32_t formatTag;
  int32_t channels;
  int32_t bitsPerSample;
  // Bytes of one sample over all channels: 16 bits and 2 channels give 4.
  int32_t sampleSize;
  int32_t audioBytes;
  int32_t audioChunks;
  // Staging positions of the chunks still open, the innermost last.
  int32_t chunkStack[CHUNK_STACK];
  int32_t chunkDepth;
  uint8_t* captureBuffer;
  uint8_t* encodeBuffer;
};

avistate_t avi;
uint8_t staging[STAGING_BYTES];
int stagingLength;
uint8_t audioBuffer[AUDIO_BUFFER_BYTES];
int audioFill;

// Callers must keep the total within STAGING_BYTES; the longest header built here takes 326 bytes.
void Put(const void* bytes, int n) {
  memcpy(staging + stagingLength, bytes, static_cast<size_t>(n));
  stagingLength += n;
}
void Put4cc(const char* code) { Put(code, 4); }
// Puts the low byte first whatever the machine's own order, as RIFF wants it.
void Put32(int32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  Put(b, 4);
}
void Put16(int v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  Put(b, 2);
}
void PutZeros(int n) {
  memset(staging + stagingLength, 0, static_cast<size_t>(n));
  stagingLength += n;
}

void OpenChunk(const char* code) {
  if (avi.chunkDepth >= CHUNK_STACK) {
    Com_RaiseError(ERRC_DROP, "ERROR: Top of chunkstack breached\n");
  }
  // Remembers the start, so that CloseChunk can fill in the size left at 0 here.
  avi.chunkStack[avi.chunkDepth++] = stagingLength;
  Put4cc(code);
  Put32(0);
}

void CloseChunk() {
  if (avi.chunkDepth <= 0) {
    Com_RaiseError(ERRC_DROP, "ERROR: Bottom of chunkstack breached\n");
  }
  const int start = avi.chunkStack[--avi.chunkDepth];
  // The size leaves out the code and the size field: the video strl list starts at 88 and ends at
  // 212, which gives 116.
  const int32_t size = stagingLength - start - 8;
  const uint8_t b[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                        static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  memcpy(staging + start + 4, b, 4);
  // Chunks start at even offsets; the size above is taken before this rounding.
  stagingLength = (stagingLength + 1) & ~1;
}

// Builds everything before the first data chunk from the fields of avi. RIFF and movi stay open
// with size 0. The length depends only on whether there is sound, so CL_AviFinish can lay a second
// header exactly over the first.
void BuildHeader() {
  stagingLength = 0;
  avi.chunkDepth = 0;
  OpenChunk("RIFF");
  Put4cc("AVI ");
  OpenChunk("LIST");
  Put4cc("hdrl");
  Put4cc("avih");
  // The ten fields and 16 zero bytes that follow make up these 56 bytes.
  Put32(56);
  Put32(avi.microsecondsPerFrame);
  Put32(avi.frameRate * avi.largestVideoChunk);
  Put32(0);
  Put32(0x110);  // has an index, interleaved
  Put32(avi.videoFrames);
  Put32(0);
  Put32(avi.audio ? 2 : 1);
  Put32(avi.largestVideoChunk);
  Put32(avi.width);
  Put32(avi.height);
  PutZeros(16);

  OpenChunk("LIST");
  Put4cc("strl");
  Put4cc("strh");
  Put32(56);
  Put4cc("vids");
  if (avi.motionJpeg) {
    Put4cc("MJPG");
  } else {
    Put32(0);
  }
  PutZeros(12);
  // Scale 1 with the frame rate as rate: rate divided by scale gives frames per second.
  Put32(1);
  Put32(avi.frameRate);
  Put32(0);
  Put32(avi.videoFrames);
  Put32(avi.largestVideoChunk);
  Put32(-1);
  Put32(0);
  Put16(0);
  Put16(0);
  Put16(avi.width);
  Put16(avi.height);
  Put4cc("strf");
  // The chunk's size; the second 40 is the first field of the structure inside, which states its
  // own size.
  Put32(40);
  Put32(40);
  Put32(avi.width);
  Put32(avi.height);
  Put16(1);
  Put16(24);
  if (avi.motionJpeg) {
    Put4cc("MJPG");
    Put32(avi.width * avi.height);
  } else {
    Put32(0);
    Put32(avi.width * avi.height * 3);
  }
  PutZeros(16);
  CloseChunk();

  if (avi.audio) {
    OpenChunk("LIST");
    Put4cc("strl");
    Put4cc("strh");
    Put32(56);
    Put4cc("auds");
    PutZeros(16);
    // Scale and rate in bytes: 44100 * 4 divided by 4 is 44100 samples per second.
    Put32(avi.sampleSize);
    Put32(avi.audioRate * avi.sampleSize);
    Put32(0);
    // The stream's length is in samples, not bytes; a sample size of 0 must not reach the
    // division.
    Put32(avi.sampleSize ? avi.audioBytes / avi.sampleSize : 0);
    Put32(0);
    Put32(-1);
    Put32(avi.sampleSize);
    PutZeros(8);
    Put4cc("strf");
    Put32(18);
    Put16(avi.formatTag);
    Put16(avi.channels);
    Put32(avi.audioRate);
    Put32(avi.audioRate * avi.sampleSize);
    Put16(avi.sampleSize);
    Put16(avi.bitsPerSample);
    Put16(0);
    CloseChunk();
  }
  CloseChunk();  // hdrl
  // Taken before the list is opened, since index offsets and the size patch in CL_AviFinish count
  // from its start.
  avi.moviOffset = stagingLength;
  OpenChunk("LIST");
  Put4cc("movi");
}

void WriteAll(fshandle_t file, const void* bytes, int n) {
  if (FS_Write(bytes, n, file) != n) {
    Com_RaiseError(ERRC_DROP, "Failed to write avi file\n");
  }
}

// One chunk into the file and its entry into the index side file.
void WriteChunk(const char* code, int flags, const uint8_t* data, int n) {
  // The size field holds the length without padding, while the file and movi sizes include it: 5
  // bytes of data take 8 + 5 + 1 = 14.
  const int padding = n & 1;
  uint8_t header[8];
  memcpy(header, code, 4);
  for (int i = 0; i < 4; i++) {
    header[4 + i] = static_cast<uint8_t>(n >> (8 * i));
  }
  // Offsets count from the word "movi", 8 bytes into the list, so the first chunk of a silent file
  // is at 224 - 212 - 8 = 4. This must come before fileSize grows.
  const int32_t offset = avi.fileSize - avi.moviOffset - 8;
  WriteAll(avi.file, header, 8);
  WriteAll(avi.file, data, n);
  if (padding) {
    const uint8_t zero = 0;
    WriteAll(avi.file, &zero, 1);
  }
  avi.fileSize += n + padding + 8;
  avi.moviSize += n + padding + 8;

  uint8_t entry[16];
  memcpy(entry, code, 4);
  const int32_t fields[3] = {flags, offset, n};
  for (int f = 0; f < 3; f++) {
    for (int i = 0; i < 4; i++) {
      entry[4 + 4 * f + i] = static_cast<uint8_t>(fields[f] >> (8 * i));
    }
  }
  WriteAll(avi.indexFile, entry, 16);
  avi.indexCount++;
}

// Before the RIFF sizes would pass 2 GB the file is finished and a new one begun under the
// same name with "_" after it.
bool RollOverNeeded(int64_t bytes) {
  // Each chunk so far will add 16 bytes of index to the same file at the end. The sum is made in
  // 64 bits because 32 could wrap near the limit.
  return static_cast<int64_t>(avi.indexCount) * 16 + avi.fileSize + bytes + 14 > RIFF_LIMIT;
}

void RollOver() {
  char name[MAX_YPATH];
  // CL_AviFinish clears avi and the name in it, so the name is copied first.
  Y_strncpyz(name, avi.fileName, sizeof(name));
  CL_AviFinish();
  Y_strcat(name, sizeof(name), "_");
  CL_AviBegin(name);
}

}  // namespace

int CL_AviIsRecording() { return avi.open; }

// Moves the counters without writing, so a test can reach the roll-over without 2 GB of data.
void CL_AviSkipAheadForTests(int32_t bytes) {
  avi.fileSize += bytes;
  avi.moviSize += bytes;
}

int CL_AviBegin(const char* fileName) {
  if (avi.open) {
    return 0;
  }
  avi = avistate_t{};
  audioFill = 0;
  const int frameRate = Cvar_ReadInteger("cl_aviFrameRate");
  if (frameRate < 1) {
    Com_Print("^1cl_aviFrameRate must be >= 1\n");
    return 0;
  }
  avi.file = FS_FOpenFileWrite(fileName);
  if (!avi.file) {
    return 0;
  }
  char indexName[MAX_OSPATH];
  snprintf(indexName, sizeof(indexName), "%s.index.dat", fileName);
  avi.indexFile = FS_FOpenFileWrite(indexName);
  if (!avi.indexFile) {
    FS_CloseHandle(avi.file);
    avi = avistate_t{};
    return 0;
  }
  Y_strncpyz(avi.fileName, fileName, sizeof(avi.fileName));
  avi.frameRate = frameRate;
  avi.microsecondsPerFrame = static_cast<int32_t>(1000000.0 / frameRate);
  avi.width = cls.gfxConfig.videoWidth;
  avi.height = cls.gfxConfig.videoHeight;
  avi.motionJpeg = Cvar_ReadInteger("cl_aviMotionJpeg") != 0;
  // Four bytes for each pixel: 640 by 480 needs 1228800. Negative sizes count as 0, and an empty
  // picture still gets 4 bytes.
  const size_t pictureBytes = static_cast<size_t>(avi.width > 0 ? avi.width : 0) * (avi.height > 0 ? avi.height : 0) * 4;
  avi.captureBuffer = static_cast<uint8_t*>(Z_Malloc(pictureBytes ? pictureBytes : 4));
  avi.encodeBuffer = static_cast<uint8_t*>(Z_Malloc(pictureBytes ? pictureBytes : 4));

  avi.bitsPerSample = mixerOutput.sampleBits;
  avi.channels = mixerOutput.channels;
  avi.audioRate = mixerOutput.speed;
  avi.sampleSize = avi.bitsPerSample / 8 * avi.channels;
  avi.formatTag = 1;
  // With a remainder, a frame does not span a whole number of samples. The search goes down from
  // one below the rate: 44100 at 24 frames tries 23 and 22 and suggests 21.
  if (avi.audioRate % avi.frameRate) {
    int suggestion = avi.frameRate - 1;
    while (suggestion > 1 && avi.audioRate % suggestion) {
      suggestion--;
    }
    Com_Print("^3WARNING: cl_aviFrameRate is not a divisor of the audio rate, suggest %d\n", suggestion);
  }
  // Sound is taken only from 16-bit stereo output and not with OpenAL; otherwise the capture goes
  // on with video alone.
  if (Cvar_ReadInteger("s_initsound") && Y_CompareNoCase(Cvar_ReadString("s_backend"), "OpenAL")) {
    if (avi.bitsPerSample == 16 && avi.channels == 2) {
      avi.audio = true;
    } else {
      Com_Print("^3WARNING: Audio format of %d bit/%d channels not supported", avi.bitsPerSample, avi.channels);
    }
  } else if (Cvar_ReadInteger("s_initsound")) {
    Com_Print("^3WARNING: Audio capture is not supported with OpenAL. Set s_useOpenAL to 0 for audio capture\n");
  }

  BuildHeader();
  WriteAll(avi.file, staging, stagingLength);
  avi.fileSize = stagingLength;
  stagingLength = 0;
  const uint8_t indexHeader[8] = {'i', 'd', 'x', '1', 0, 0, 0, 0};
  WriteAll(avi.indexFile, indexHeader, 8);
  avi.moviSize = 4;
  // Set last, so that no append can come before the header is written.
  avi.open = true;
  return 1;
}

// Only asks the renderer for a picture; the file grows when bytes reach CL_AviAppendVideoFrame.
void CL_AviRequestFrame() {
  if (avi.open && cls.renderer.captureVideoFrame) {
    cls.renderer.captureVideoFrame(avi.width, avi.height, avi.captureBuffer, avi.encodeBuffer, avi.motionJpeg);
  }
}

void CL_AviAppendVideoFrame(const uint8_t* bytes, int length) {
  if (!avi.open || !bytes || length < 0) {
    return;
  }
  if (RollOverNeeded(length)) {
    RollOver();
    return;
  }
  WriteChunk("00dc", 0x10, bytes, length);
  avi.videoFrames++;
  // Goes into the header as buffer size and, times the frame rate, as data rate.
  if (length > avi.largestVideoChunk) {
    avi.largestVideoChunk = length;
  }
}

void CL_AviAppendAudio(const uint8_t* bytes, int length) {
  if (!avi.open || !avi.audio || !bytes || length <= 0) {
    return;
  }
  // Sound already gathered counts too, as it would go out in the same chunk.
  if (RollOverNeeded(static_cast<int64_t>(audioFill) + length)) {
    RollOver();
    return;
  }
  if (audioFill + length > AUDIO_BUFFER_BYTES) {
    Com_Print("^3WARNING: Audio capture buffer overflow -- truncating\n");
    length = AUDIO_BUFFER_BYTES - audioFill;
  }
  memcpy(audioBuffer + audioFill, bytes, static_cast<size_t>(length));
  audioFill += length;
  // Rounded up to whole samples: 44100 at 24 frames gives 1838 samples, or 7352 bytes at 4 each.
  const int chunkBytes =
      static_cast<int>(ceil(static_cast<double>(avi.audioRate) / avi.frameRate)) * avi.sampleSize;
  if (audioFill >= chunkBytes) {
    WriteChunk("01wb", 0, audioBuffer, audioFill);
    avi.audioChunks++;
    avi.audioBytes += audioFill;
    audioFill = 0;
  }
}

int CL_AviFinish() {
  if (!avi.open) {
    return 0;
  }
  avi.open = false;
  // The index side file: its size field, then its whole content after the chunks.
  if (FS_Seek(avi.indexFile, 4, FS_SEEK_START) == 0) {
    // 16 bytes an entry, without the 8 of the tag and this size field.
    const int32_t size = avi.indexCount * 16;
    const uint8_t b[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                          static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
    WriteAll(avi.indexFile, b, 4);
  }
  FS_CloseHandle(avi.indexFile);
  char indexName[MAX_OSPATH];
  snprintf(indexName, sizeof(indexName), "%s.index.dat", avi.fileName);
  fshandle_t index = 0;
  const int indexSize = FS_FOpenFileRead(indexName, &index, true);
  // Without a readable index the file keeps its provisional header; the handles and buffers are
  // still released.
  if (indexSize < 1 || !index) {
    if (index) {
      FS_CloseHandle(index);
    }
    FS_CloseHandle(avi.file);
    Z_Free(avi.captureBuffer);
    Z_Free(avi.encodeBuffer);
    avi = avistate_t{};
    return 0;
  }
  uint8_t block[STAGING_BYTES];
  for (int left = indexSize; left > 0;) {
    const int n = left < STAGING_BYTES ? left : STAGING_BYTES;
    if (FS_Read(block, n, index) != n) {
      FS_CloseHandle(index);
      Com_RaiseError(ERRC_DROP, "Failed to write avi file\n");
    }
    WriteAll(avi.file, block, n);
    // The index belongs to the RIFF size but not to the movi size.
    avi.fileSize += n;
    left -= n;
  }
  FS_CloseHandle(index);
  FS_DeleteFile(indexName);

  BuildHeader();
  // The sizes of the RIFF and movi chunks, open while building, are known now.
  const int32_t riffSize = avi.fileSize - 8;
  const int32_t moviSize = avi.moviSize;
  for (int i = 0; i < 4; i++) {
    staging[4 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
    staging[avi.moviOffset + 4 + i] = static_cast<uint8_t>(moviSize >> (8 * i));
  }
  FS_Seek(avi.file, 0, FS_SEEK_START);
  // Stops behind the movi size field, as the word "movi" after it is already in place.
  WriteAll(avi.file, staging, avi.moviOffset + 8);
  stagingLength = 0;
  Z_Free(avi.captureBuffer);
  Z_Free(avi.encodeBuffer);
  FS_CloseHandle(avi.file);
  Com_Print("Wrote %d:%d frames to %s\n", avi.videoFrames, avi.audioChunks, avi.fileName);
  avi = avistate_t{};
  return 1;
}
