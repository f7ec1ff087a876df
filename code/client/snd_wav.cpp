// RIFF WAVE reading: the chunk walk, the "fmt " fields and the "data" chunk, for whole-file
// loads and streams. Files come from downloaded paks, so every length read is held against
// the bytes the file really has.
#include <algorithm>
#include <cstring>

#include "client/snd_codec.h"
#include "common/lib/endian.h"
#include "common/files/files.h"
#include "common/memory/zone.h"
#include "common/print.h"

soundcodec_t snd_wavCodec = {".wav", Wav_LoadFile, Wav_OpenStream, Wav_ReadStream, Wav_CloseStream, nullptr};

namespace {

constexpr int RIFF_HEADER_BYTES = 12;
constexpr int FMT_FIELD_BYTES = 16;
// Whole-file loads leave this much of the main zone free, so that a large sound is refused
// with a message instead of ending the program in the allocator.
constexpr int ZONE_RESERVE = 1 << 20;

int BytesLeft(const wavsource_t* source) { return source->length - source->position; }

bool ReadLittle16(wavsource_t* source, int* value) {
  uint8_t b[2];
  if (WavSource_Read(source, b, 2) != 2) return false;
  *value = static_cast<int16_t>(LE_Read16(b));
  return true;
}

bool ReadLittle32(wavsource_t* source, int* value) {
  uint8_t b[4];
  if (WavSource_Read(source, b, 4) != 4) return false;
  *value = LE_ReadInt32(b);
  return true;
}

}  // namespace

int WavSource_Read(wavsource_t* source, void* buffer, int n) {
  n = std::min(n, BytesLeft(source));
  if (n <= 0) {
    return 0;
  }
  int got = n;
  if (source->file) {
    got = std::max(0, FS_Read(buffer, n, source->file));
  } else {
    memcpy(buffer, source->memory + source->position, static_cast<size_t>(n));
  }
  source->position += got;
  return got;
}

bool WavSource_Skip(wavsource_t* source, int n) {
  if (n < 0 || n > BytesLeft(source)) {
    source->position = source->length;
    return false;
  }
  if (source->file && n > 0) {
    FS_Seek(source->file, n, FS_SEEK_CURRENT);
  }
  source->position += n;
  return true;
}

int Wav_FindChunk(wavsource_t* source, const char* tag) {
  for (;;) {
    char name[4];
    if (WavSource_Read(source, name, 4) < 4) {
      return -1;
    }
    int length = 0;
    if (!ReadLittle32(source, &length)) {
      return -1;
    }
    if (length < 0) {
      Com_Print("^3WARNING: Negative chunk length\n");
      return -1;
    }
    if (!memcmp(name, tag, 4)) {
      return length;
    }
    // Chunks are padded to an even length; a length past the end of the file ends the walk.
    const int64_t padded = (static_cast<int64_t>(length) + 1) & ~int64_t{1};
    if (padded > BytesLeft(source) || !WavSource_Skip(source, static_cast<int>(padded))) {
      return -1;
    }
  }
}

int Wav_ReadHeader(wavsource_t* source, soundinfo_t* info) {
  *info = soundinfo_t{};
  uint8_t riff[RIFF_HEADER_BYTES];
  WavSource_Read(source, riff, RIFF_HEADER_BYTES);

  const int fmtLength = Wav_FindChunk(source, "fmt ");
  if (fmtLength < 0) {
    Com_Print("^1ERROR: Couldn't find \"fmt\" chunk\n");
    return 0;
  }
  if (fmtLength < FMT_FIELD_BYTES || BytesLeft(source) < FMT_FIELD_BYTES) {
    Com_Print("^1ERROR: \"fmt\" chunk too short (%i bytes)\n", fmtLength);
    return 0;
  }
  int formatTag = 0;
  int channels = 0;
  int rate = 0;
  int bytesPerSecond = 0;
  int blockAlign = 0;
  int bits = 0;
  ReadLittle16(source, &formatTag);
  ReadLittle16(source, &channels);
  ReadLittle32(source, &rate);
  ReadLittle32(source, &bytesPerSecond);
  ReadLittle16(source, &blockAlign);
  ReadLittle16(source, &bits);
  if (bits <= 7) {
    Com_Print("^1ERROR: Less than 8 bit sound is not supported\n");
    return 0;
  }
  const int width = bits / 8;
  // Both backends play 1 or 2 channels of 8- or 16-bit samples; a rate of 0 would divide
  // by zero in the resamplers.
  if ((channels != 1 && channels != 2) || (width != 1 && width != 2) || rate <= 0) {
    Com_Print("^1ERROR: Unsupported WAVE format: %i channels, %i bits, %i Hz\n", channels, bits, rate);
    return 0;
  }
  if (fmtLength > FMT_FIELD_BYTES) {
    WavSource_Skip(source, fmtLength - FMT_FIELD_BYTES);
  }

  const int dataLength = Wav_FindChunk(source, "data");
  if (dataLength < 0) {
    Com_Print("^1ERROR: Couldn't find \"data\" chunk\n");
    return 0;
  }
  info->rate = rate;
  info->width = width;
  info->channels = channels;
  info->size = std::min(dataLength, BytesLeft(source));
  info->samples = info->size / width / channels;
  info->dataOffset = 0;
  return 1;
}

void* Wav_LoadFile(const char* name, soundinfo_t* info) {
  fshandle_t file = 0;
  const int length = FS_FOpenFileRead(name, &file, true);
  if (!file) {
    Com_Print("^1ERROR: Could not open \"%s\"\n", name);
    return nullptr;
  }
  wavsource_t source = {file, nullptr, std::max(length, 0), 0};
  if (!Wav_ReadHeader(&source, info)) {
    FS_CloseHandle(file);
    Com_Print("^1ERROR: Incorrect/unsupported format in \"%s\"\n", name);
    return nullptr;
  }
  if (info->size > Z_BytesAvailable() - ZONE_RESERVE) {
    FS_CloseHandle(file);
    Com_Print("^1ERROR: \"%s\" is too large to load (%i bytes)\n", name, info->size);
    return nullptr;
  }
  void* data = Z_Malloc(static_cast<size_t>(std::max(info->size, 1)));
  // A file that ends early keeps only what was read.
  info->size = WavSource_Read(&source, data, info->size);
  info->samples = info->size / info->width / info->channels;
  FS_CloseHandle(file);
  return data;
}

soundstream_t* Wav_OpenStream(const char* name) {
  soundstream_t* stream = Snd_OpenStreamFile(name, &snd_wavCodec);
  if (!stream) {
    return nullptr;
  }
  wavsource_t source = {stream->file, nullptr, std::max(stream->length, 0), 0};
  if (!Wav_ReadHeader(&source, &stream->info)) {
    Snd_CloseStreamFile(stream);
    return nullptr;
  }
  stream->position = 0;
  return stream;
}

int Wav_ReadStream(soundstream_t* stream, int bytes, void* buffer) {
  const int remaining = stream->info.size - stream->position;
  const int n = std::min(bytes, remaining);
  if (n <= 0) {
    return 0;
  }
  const int got = std::max(0, FS_Read(buffer, n, stream->file));
  stream->position += got;
  return got;
}

void Wav_CloseStream(soundstream_t* stream) { Snd_CloseStreamFile(stream); }
