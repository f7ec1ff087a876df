// The codec list: finding the codec for a sound file by its extension (or, for a name without
// one, by which codec's file exists), whole-file loads and streams through that codec.
#include <cstring>

#include "client/snd_codec.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "common/memory/zone.h"
#include "common/print.h"

namespace {

soundcodec_t* codecList;

// The codec for a name and the name in a MAX_YPATH buffer with the codec's extension when it
// has none; null (after the message) when no codec takes it.
soundcodec_t* CodecFor(const char* name, char* full) {
  soundcodec_t* codec = Snd_FindCodec(name);
  if (!codec) {
    Com_Print("Unknown extension for %s\n", name);
    return nullptr;
  }
  Y_strncpyz(full, name, MAX_YPATH);
  if (!Snd_FileExtension(full)) {
    Com_EnsureExtension(full, MAX_YPATH, codec->extension);
  }
  return codec;
}

}  // namespace

void Snd_InitCodecs() {
  snd_wavCodec.next = nullptr;
  codecList = &snd_wavCodec;
}

void Snd_ShutdownCodecs() { codecList = nullptr; }

const char* Snd_FileExtension(const char* name) {
  for (int i = static_cast<int>(strlen(name)) - 1; i > 0; i--) {
    if (name[i] == '/') {
      return nullptr;
    }
    if (name[i] == '.') {
      return name + i;
    }
  }
  return nullptr;
}

soundcodec_t* Snd_FindCodec(const char* name) {
  if (const char* extension = Snd_FileExtension(name)) {
    for (soundcodec_t* codec = codecList; codec; codec = codec->next) {
      if (!Y_CompareNoCase(codec->extension, extension)) {
        return codec;
      }
    }
    return nullptr;
  }
  for (soundcodec_t* codec = codecList; codec; codec = codec->next) {
    char candidate[MAX_YPATH];
    Y_strncpyz(candidate, name, sizeof(candidate));
    Com_EnsureExtension(candidate, sizeof(candidate), codec->extension);
    if (FS_ReadFile(candidate, nullptr) >= 0) {
      return codec;
    }
  }
  return nullptr;
}

void* Snd_LoadSoundFile(const char* name, soundinfo_t* info) {
  char full[MAX_YPATH];
  soundcodec_t* codec = CodecFor(name, full);
  return codec ? codec->load(full, info) : nullptr;
}

soundstream_t* Snd_OpenStream(const char* name) {
  char full[MAX_YPATH];
  soundcodec_t* codec = CodecFor(name, full);
  return codec ? codec->openStream(full) : nullptr;
}

int Snd_ReadStream(soundstream_t* stream, int bytes, void* buffer) { return stream->codec->readStream(stream, bytes, buffer); }

void Snd_CloseStream(soundstream_t* stream) { stream->codec->closeStream(stream); }

soundstream_t* Snd_OpenStreamFile(const char* name, soundcodec_t* codec) {
  fshandle_t file = 0;
  const int length = FS_FOpenFileRead(name, &file, true);
  if (!file) {
    Com_Print("Can't read sound file %s\n", name);
    return nullptr;
  }
  auto* stream = static_cast<soundstream_t*>(Z_Malloc(sizeof(soundstream_t)));
  stream->codec = codec;
  stream->file = file;
  stream->length = length;
  return stream;
}

void Snd_CloseStreamFile(soundstream_t* stream) {
  FS_CloseHandle(stream->file);
  Z_Free(stream);
}
