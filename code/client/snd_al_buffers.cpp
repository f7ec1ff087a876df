// The OpenAL backend's sound records: one OpenAL buffer per registered sound, loaded when
// registered (or at first use), the default sound's buffer for sounds that fail, and eviction
// of the least recently used buffer when OpenAL runs out of memory.
#include <cstring>

#include "client/snd_al_local.h"
#include "client/snd_codec.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/lib/text.h"
#include "common/memory/zone.h"
#include "common/print.h"

// Keeps the table that turns a sound handle into an OpenAL buffer; the handle is the index of the
// record. Registration finds or adds a record by name, and its data is loaded then if precaching
// is on, or later when S_AL_SetupSource touches it. A failed load borrows the buffer of record 0,
// so S_AL_InitBuffers loads that record before other sounds. When an upload runs out of memory,
// loading evicts older buffers and tries again. An evicted record keeps its name and index, so
// handles stay valid and the next touch reloads it.
albuffer_t al_buffers[SND_MAX_SOUNDS];
// One past the highest record in use; CheckHandle in the sources file refuses handles from here
// up.
int al_sfxCount;

namespace {

const uint8_t silentSample[2] = {0, 0};

// The first alGetError clears an older error, so that the check after the delete reports this
// delete alone.
void DeleteBuffer(albuffer_t& record) {
  alGetError();
  alDeleteBuffers(1, &record.buffer);
  if (alGetError() != AL_NO_ERROR) {
    Com_Print("^1ERROR: Can't delete sound buffer for %s\n", record.name);
  }
}

}  // namespace

// What is neither 8-bit nor 16-bit stereo ends as 16-bit mono: width 2 with 1 channel gives
// AL_FORMAT_MONO16.
ALenum S_AL_BufferFormat(int width, int channels) {
  if (width == 1) {
    return channels == 2 ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
  }
  return width == 2 && channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
}

const char* S_AL_ErrorText(ALenum code) {
  switch (code) {
    case AL_NO_ERROR: return "No error";
    case AL_INVALID_NAME: return "Invalid name";
    case AL_INVALID_ENUM: return "Invalid enumerator";
    case AL_INVALID_VALUE: return "Invalid value";
    case AL_INVALID_OPERATION: return "Invalid operation";
    case AL_OUT_OF_MEMORY: return "Out of memory";
    default: return "Unknown error";
  }
}

void S_AL_InitBuffers() {
  memset(al_buffers, 0, sizeof(al_buffers));
  al_sfxCount = 0;
  // The table is empty here, so the default sound gets index 0, which the fallback and the
  // eviction rely on.
  S_AL_TouchBuffer(S_AL_FindBufferRecord(SND_DEFAULT_SOUND));
}

void S_AL_ShutdownBuffers() {
  for (int i = 0; i < al_sfxCount; i++) {
    // Records that borrow the default buffer have dataLoaded 0, so the shared buffer is deleted
    // once, through record 0.
    if (al_buffers[i].dataLoaded) {
      DeleteBuffer(al_buffers[i]);
    }
  }
  memset(al_buffers, 0, sizeof(al_buffers));
  al_sfxCount = 0;
}

int S_AL_FindBufferRecord(const char* name) {
  for (int i = 0; i < al_sfxCount; i++) {
    if (!Y_CompareNoCase(al_buffers[i].name, name)) {
      return i;
    }
  }
  for (int i = 0; i < SND_MAX_SOUNDS; i++) {
    if (!al_buffers[i].name[0]) {
      al_buffers[i] = albuffer_t{};
      Y_strncpyz(al_buffers[i].name, name, sizeof(al_buffers[i].name));
      if (i >= al_sfxCount) al_sfxCount = i + 1;
      return i;
    }
  }
  Com_RaiseError(ERRC_FATAL, "S_AL_BufferFindFree: No free sound handles");
}

soundhandle_t S_AL_RegisterSfx(const char* name, int /*compressed*/) {
  // Module input: an empty name is the default sound, not the end of the program.
  if (!S_CheckSoundName(name)) {
    return 0;
  }
  const int index = S_AL_FindBufferRecord(name);
  albuffer_t& record = al_buffers[index];
  // A sound that failed before is not read from disk again; it stays on the default buffer.
  if (s_alPrecache->valueInt && !record.dataLoaded && !record.isDefault) {
    S_AL_LoadBuffer(index);
  }
  record.lastUsed = S_EventClock();
  return index;
}

void S_AL_TouchBuffer(int index) {
  albuffer_t& record = al_buffers[index];
  if (!record.name[0]) {
    return;
  }
  if (!record.dataLoaded && !record.isDefault) {
    S_AL_LoadBuffer(index);
  }
  record.lastUsed = S_SystemClock();
}

void S_AL_UseDefaultBuffer(int index) {
  if (index == 0) {
    Com_RaiseError(ERRC_FATAL, "Can't load default sound effect %s\n", al_buffers[0].name);
  }
  Com_Print("^3WARNING: Using default sound for %s\n", al_buffers[index].name);
  al_buffers[index].isDefault = 1;
  al_buffers[index].buffer = al_buffers[0].buffer;
}

void S_AL_LoadBuffer(int index) {
  albuffer_t& record = al_buffers[index];
  // A name starting with '*' is not loaded: its buffer stays 0 and it is not marked as failed.
  if (!record.name[0] || record.name[0] == '*' || record.dataLoaded || record.isDefault) {
    return;
  }
  soundinfo_t info{};
  void* data = Snd_LoadSoundFile(record.name, &info);
  if (!data) {
    S_AL_UseDefaultBuffer(index);
    return;
  }
  const ALenum format = S_AL_BufferFormat(info.width, info.channels);
  alGetError();
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  ALenum error = alGetError();
  if (error != AL_NO_ERROR) {
    S_AL_UseDefaultBuffer(index);
    Z_Free(data);
    Com_Print("^1ERROR: Can't create a sound buffer for %s - %s\n", record.name, S_AL_ErrorText(error));
    return;
  }
  auto upload = [&] {
    // A sound without data gets one silent 16-bit sample instead of an upload of size 0.
    if (info.size == 0) {
      alBufferData(buffer, AL_FORMAT_MONO16, silentSample, sizeof(silentSample), 22050);
    } else {
      alBufferData(buffer, format, static_cast<const uint8_t*>(data) + info.dataOffset, info.size, info.rate);
    }
    return alGetError();
  };
  // Each pass frees one buffer before trying again, so the loop ends when the upload fits, fails
  // otherwise, or nothing is left to evict.
  while ((error = upload()) == AL_OUT_OF_MEMORY) {
    if (!S_AL_EvictOldestBuffer()) {
      alDeleteBuffers(1, &buffer);
      S_AL_UseDefaultBuffer(index);
      Z_Free(data);
      Com_Print("^1ERROR: Out of memory loading %s\n", record.name);
      return;
    }
  }
  Z_Free(data);
  if (error != AL_NO_ERROR) {
    alDeleteBuffers(1, &buffer);
    S_AL_UseDefaultBuffer(index);
    Com_Print("^1ERROR: Can't fill sound buffer for %s - %s\n", record.name, S_AL_ErrorText(error));
    return;
  }
  record.buffer = buffer;
  record.dataLoaded = 1;
}

int S_AL_EvictOldestBuffer() {
  const int now = S_SystemClock();
  int victim = -1;
  int oldest = now;
  // The default sound stays: the records that fell back to it play its buffer.
  for (int i = 1; i < al_sfxCount; i++) {
    const albuffer_t& record = al_buffers[i];
    // The comparison is strict from `now` down, so a sound touched at this very time is spared.
    // With times 500, 300 and 900 at 1000, the record with 300 goes.
    if (record.name[0] && record.dataLoaded && record.lastUsed < oldest) {
      oldest = record.lastUsed;
      victim = i;
    }
  }
  if (victim < 0) {
    return 0;
  }
  // OpenAL refuses to delete a buffer a source still holds: its sources go first.
  for (int i = 0; i < al_numSources; i++) {
    if (al_sources[i].sfx == victim && !al_sources[i].lockedForStream) {
      S_AL_KillSource(i);
    }
  }
  albuffer_t& record = al_buffers[victim];
  alGetError();
  alDeleteBuffers(1, &record.buffer);
  if (alGetError() != AL_NO_ERROR) {
    Com_Print("^1ERROR: Can't delete sound buffer for %s\n", record.name);
    // Returning 0 also ends the retry loop in S_AL_LoadBuffer, which would otherwise pick the same
    // victim again.
    return 0;
  }
  record.buffer = 0;
  record.dataLoaded = 0;
  return 1;
}
