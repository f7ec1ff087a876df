// The sound file layer both backends read through: a list of codecs by file extension, each
// loading a whole file or streaming it, and the one codec there is, RIFF WAVE.
#pragma once

#include <cstdint>

#include "common/shared.h"

// What a codec tells about PCM data.
struct soundinfo_t {
  int32_t rate;        // frames per second
  int32_t width;       // bytes per sample: 1 (unsigned) or 2 (signed little-endian)
  int32_t channels;    // 1 or 2, interleaved
  int32_t samples;     // frames: size / width / channels
  int32_t size;        // bytes of PCM
  int32_t dataOffset;  // where the PCM starts in a loaded buffer (0 for WAVE)
};

struct soundcodec_t;

// An open stream of PCM, from the zone.
struct soundstream_t {
  soundcodec_t* codec;
  fshandle_t file;
  soundinfo_t info;
  int32_t length;    // the file's length at open
  int32_t position;  // PCM bytes delivered so far
};

struct soundcodec_t {
  const char* extension;  // with its dot
  void* (*load)(const char* name, soundinfo_t* info);
  soundstream_t* (*openStream)(const char* name);
  int (*readStream)(soundstream_t* stream, int bytes, void* buffer);
  void (*closeStream)(soundstream_t* stream);
  soundcodec_t* next;
};

void Snd_InitCodecs();
void Snd_ShutdownCodecs();
// The PCM of a whole file (zone memory the caller frees with Z_Free), or null.
void* Snd_LoadSoundFile(const char* name, soundinfo_t* info);
soundstream_t* Snd_OpenStream(const char* name);
int Snd_ReadStream(soundstream_t* stream, int bytes, void* buffer);
void Snd_CloseStream(soundstream_t* stream);
soundcodec_t* Snd_FindCodec(const char* name);
// The extension of the last path element with its dot, or null.
const char* Snd_FileExtension(const char* name);
soundstream_t* Snd_OpenStreamFile(const char* name, soundcodec_t* codec);
void Snd_CloseStreamFile(soundstream_t* stream);

// ---- WAVE
// The codec record: ".wav", the four operations below.
extern soundcodec_t snd_wavCodec;

// Where a WAVE reader takes its bytes: an open file or a block of memory. Every chunk
// length is held against the bytes the source has left.
struct wavsource_t {
  fshandle_t file;        // 0 for memory
  const uint8_t* memory;  // the bytes, when file is 0
  int32_t length;         // bytes of the whole source
  int32_t position;       // bytes consumed
};

// Reads at most n bytes; answers how many came.
int WavSource_Read(wavsource_t* source, void* buffer, int n);
// Passes over n bytes; false when fewer were left.
bool WavSource_Skip(wavsource_t* source, int n);

// Reads the RIFF header, "fmt " and the "data" chunk's head, leaving the source at the first
// PCM byte; info->size is cut to the bytes the source still has. 1 on success, 0 (with a
// message) when the file cannot be played.
int Wav_ReadHeader(wavsource_t* source, soundinfo_t* info);
// Walks chunks to the one with the tag (case-sensitive): its length, or -1.
int Wav_FindChunk(wavsource_t* source, const char* tag);
void* Wav_LoadFile(const char* name, soundinfo_t* info);
soundstream_t* Wav_OpenStream(const char* name);
int Wav_ReadStream(soundstream_t* stream, int bytes, void* buffer);
void Wav_CloseStream(soundstream_t* stream);
