// What the cinematic player and the RoQ decoder share: the 16 film handles and the
// decoder's entry points, which work on one handle's geometry and the shared frame memory.
#pragma once

#include <cstdint>

#include "client/cl_cinematic.h"
#include "common/shared.h"

constexpr int ROQ_MAX_SIZE = 512;  // frames are at most 512 x 512 pixels
constexpr int ROQ_CHUNK_BUFFER = 65536 + 8;
constexpr int ROQ_FILE_ID = 0x1084;

enum cinflag_t : int { CINF_SYSTEM = 1, CINF_LOOP = 2, CINF_HOLD = 4, CINF_SILENT = 8, CINF_SHADER = 16 };
enum cinstate_t : int { CINSTATE_IDLE = 0, CINSTATE_PLAYING = 1, CINSTATE_END = 2, CINSTATE_LOOPED = 5 };

enum roqchunk_t : int {
  ROQ_INFO = 0x1001,
  ROQ_CODEBOOK = 0x1002,
  ROQ_VIDEO = 0x1011,
  ROQ_NOTHING = 0x1012,
  ROQ_SKIP = 0x1013,
  ROQ_AUDIO_MONO = 0x1020,
  ROQ_AUDIO_STEREO = 0x1021,
  ROQ_IN_MEMORY = 0x1030,
};

struct cinhandle_t {
  char path[256];  // empty: the handle is free
  int32_t frameWidth;
  int32_t frameHeight;
  int32_t x, y, width, height;  // on the 640x480 screen
  bool looping, hold, dirty, system, silent, shader;
  fshandle_t file;
  int32_t fileSize;
  int32_t status;
  int32_t startTime;
  int32_t lastTime;
  int32_t frameDue;
  int32_t bytesPlayed;
  // Chunk reader state.
  int32_t chunkSize;
  int32_t framesDecoded;  // -1 before the first info chunk
  int32_t chunkId;
  int32_t chunkArg;
  int32_t inMemoryCount;
  // Decoder geometry.
  int32_t lineBytes;
  int32_t bufferDistance;
  int32_t fileFrameRate;
  int32_t wallPlays;
  const uint8_t* currentFrame;  // into the decoder's frame memory
  int32_t drawWidth;
  int32_t drawHeight;
};

extern cinhandle_t cinHandles[MAX_CINEMATICS];

// ---- the decoder (cl_roq.cpp)
// Builds the colour and square tables and clears the frame memory and cell lists.
void CIN_PrepareDecoder();
// One chunk of a handle's film with its data; returns true when it moved the film's start
// time (an info chunk), so that the frame due must be computed again.
bool CIN_ProcessChunk(cinhandle_t* film, const uint8_t* data, int size);
// The RGBA of a YUV triple, for tests.
uint32_t CIN_YuvToRgba(int y, int u, int v);
// DPCM to 16-bit stereo pairs (out holds 2 per input byte for mono, 1 per byte for stereo);
// returns the sample pairs.
int CIN_DpcmMonoToStereo(const uint8_t* data, int n, int argument, int16_t* out);
int CIN_DpcmStereo(const uint8_t* data, int n, int argument, int16_t* out);

// Where decoded sound goes: the sound system's raw streams, or a test's own sink (null puts
// the sound system back).
using cinsamplesink_t = void (*)(int stream, int samples, int rate, int width, int channels, const void* data,
                                 float volume);
void CIN_SetSampleSink(cinsamplesink_t sink);

// ---- the player (cl_cinematic.cpp)
int CIN_FilmClock();
