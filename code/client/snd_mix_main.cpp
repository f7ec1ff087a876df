// The software mixer backend: opening and closing it, its settings, the sound table with its
// name hash and registration, silencing, and the two reports.
#include <cstring>

#include "client/snd_mix_local.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/lib/text.h"
#include "common/print.h"

// Runs the software mixer as a backend: S_Mix_OpenBackend opens the output and fills the caller's
// table of functions, through which the rest is reached. Opening leaves the mixer muted, and
// S_Mix_PrepareRegistration has to unmute it before sounds start. Registration goes through
// S_FindName, which finds or creates a named record, and S_Mix_MakeResident, which loads its
// samples. Handles are indexes into this table, and index 0 is the default sound that failed
// registrations fall back to.
sfx_t mix_sfx[SND_MAX_SOUNDS];
int mix_sfxCount;
bool mix_started;
bool mix_muted;

cvarrec_t* s_mixahead;
cvarrec_t* s_mixPreStep;
cvarrec_t* s_show;
cvarrec_t* s_testsound;

namespace {

// Heads of the name chains, which continue through hashNext inside the records.
sfx_t* hashHeads[MIX_HASH_SIZE];

// Leaves the sound table as it is. Clearing mix_started makes a second call return at once.
void S_Mix_CloseBackend() {
  if (!mix_started) {
    return;
  }
  // A music stream holds a file handle: it ends with the backend.
  S_Mix_EndBackgroundTrack();
  S_Mix_CloseOutput();
  mix_started = false;
  Cmd_DeleteCommand("s_info");
}

// The device stays open. New sounds and frames are ignored until S_Mix_PrepareRegistration lifts
// the mute.
void S_Mix_DisableOutput() {
  if (mix_started) {
    S_Mix_SilenceAllSounds();
  }
  mix_muted = true;
}

// The heads point into the table, so both are cleared together. Sample chains are not returned to
// the pool, which is why this runs only while no record is in use.
void ClearSoundTable() {
  memset(mix_sfx, 0, sizeof(mix_sfx));
  memset(hashHeads, 0, sizeof(hashHeads));
  mix_sfxCount = 0;
}

soundhandle_t S_Mix_RegisterSfx(const char* name, int /*compressed*/);

void S_Mix_PrepareRegistration() {
  mix_muted = false;
  if (mix_sfxCount == 0) {
    if (!S_Mix_SampleMemoryStarted()) {
      S_Mix_InitSampleMemory();
    }
    ClearSoundTable();
    // Registered first into the empty table, so that it gets index 0, the handle returned for any
    // sound that fails.
    S_Mix_RegisterSfx(SND_DEFAULT_SOUND, 0);
  }
}

// Returns the record's index, or 0 when the mixer is closed, the name is refused or loading fails.
soundhandle_t S_Mix_RegisterSfx(const char* name, int /*compressed*/) {
  if (!mix_started) {
    return 0;
  }
  // Module input: an empty name is the default sound, not the end of the program.
  if (!S_CheckSoundName(name)) {
    return 0;
  }
  sfx_t* sfx = S_FindName(name);
  // The chain is also null after an eviction or a restart, so registering a known name again
  // brings its samples back.
  if (!sfx->sampleChain) {
    sfx->isResident = 0;
    S_Mix_MakeResident(sfx);
  }
  if (sfx->isDefault) {
    Com_Print("^3WARNING: could not find %s - using default\n", sfx->name);
    return 0;
  }
  return static_cast<soundhandle_t>(sfx - mix_sfx);
}

void S_Mix_PrintInfo() {
  Com_Print("----- Sound Info -----\n");
  if (mix_started) {
    // Prints 1 for two channels and 0 for one.
    Com_Print("%5d stereo\n", mixerOutput.channels - 1);
    Com_Print("%5d samples\n", mixerOutput.samples);
    Com_Print("%5d samplebits\n", mixerOutput.sampleBits);
    Com_Print("%5d submission_chunk\n", mixerOutput.submissionChunk);
    Com_Print("%5d speed\n", mixerOutput.speed);
    Com_Print("%p dma buffer\n", static_cast<void*>(mixerOutput.buffer));
    if (S_Mix_MusicPlaying()) {
      Com_Print("Background file: %s\n", S_Mix_MusicLoopName());
    } else {
      Com_Print("No background file.\n");
    }
  } else {
    Com_Print("sound system not started\n");
  }
  Com_Print("----------------------\n");
}

void S_Mix_PrintList() {
  // Kept in 64 bits, as the sum of many 32-bit counts can outgrow 32.
  int64_t total = 0;
  for (int i = 0; i < mix_sfxCount; i++) {
    const sfx_t& sfx = mix_sfx[i];
    total += sfx.sampleCount;
    Com_Print("%6i[%s] : %s[%s]\n", sfx.sampleCount, "16bit", sfx.name, sfx.isResident ? "resident " : "paged out");
  }
  Com_Print("Total resident: %lld\n", static_cast<long long>(total));
  S_Mix_PrintMemory();
}

void S_Mix_RunFrame() {
  if (!mix_started || mix_muted) {
    return;
  }
  // Lists the ordinary channels with some volume left. Merged loop channels are not among them.
  if (s_show->valueInt == 2) {
    int audible = 0;
    for (const mixchannel_t& ch : mix_channels) {
      if (ch.sfx && (ch.leftVolume || ch.rightVolume)) {
        Com_Print("%d %d %s\n", ch.leftVolume, ch.rightVolume, ch.sfx->name);
        audible++;
      }
    }
    Com_Print("----(%i)---- painted: %i\n", audible, mix_paintedTime);
  }
  // Music is fed before the update, so that what it queues can be painted in the same frame.
  S_Mix_StreamBackgroundTrack();
  S_Mix_Update();
}

}  // namespace

// Sums the characters weighted by position, up to the first dot, with case and slashes folded.
// "a.wav" gives 97 * 119 = 11543, and 11543 & 127 = 23. "A.wav" and "a.ogg" land in the same
// bucket, and S_FindName tells them apart by the full name.
int S_Mix_HashName(const char* name) {
  int hash = 0;
  for (int i = 0; name[i] && name[i] != '.'; i++) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '\\') c = '/';
    // The cast gives bytes above 127 the same negative value whether or not plain char is signed.
    // The mask still yields 0..127 for a negative sum.
    hash += static_cast<int8_t>(c) * (i + 119);
  }
  return hash & (MIX_HASH_SIZE - 1);
}

// Finds the record of a name, ignoring case, or creates an empty one. It loads nothing: a new
// record has no chain and is not resident.
sfx_t* S_FindName(const char* name) {
  if (!name) {
    Com_RaiseError(ERRC_FATAL, "S_FindName: NULL\n");
  }
  if (!name[0]) {
    Com_RaiseError(ERRC_FATAL, "S_FindName: empty name\n");
  }
  // A name cut to fit would no longer match itself at the next lookup, so long ones are refused.
  // The limit leaves room for the terminator.
  if (strlen(name) >= MAX_YPATH) {
    Com_RaiseError(ERRC_FATAL, "Sound name too long: %s", name);
  }
  const int bucket = S_Mix_HashName(name);
  for (sfx_t* sfx = hashHeads[bucket]; sfx; sfx = sfx->hashNext) {
    if (!Y_CompareNoCase(sfx->name, name)) {
      return sfx;
    }
  }
  int index = 0;
  // A nameless record below the count is reused before the table grows.
  while (index < mix_sfxCount && mix_sfx[index].name[0]) {
    index++;
  }
  if (index == mix_sfxCount) {
    if (mix_sfxCount == SND_MAX_SOUNDS) {
      Com_RaiseError(ERRC_FATAL, "S_FindName: out of sfx_t");
    }
    mix_sfxCount++;
  }
  sfx_t* sfx = &mix_sfx[index];
  *sfx = sfx_t{};
  Y_strncpyz(sfx->name, name, sizeof(sfx->name));
  sfx->hashNext = hashHeads[bucket];
  hashHeads[bucket] = sfx;
  return sfx;
}

// Resident means that loading was tried, even if it failed. A start therefore does not read a
// missing file again each time, whereas S_Mix_RegisterSfx does retry because the chain is still
// null.
void S_Mix_MakeResident(sfx_t* sfx) {
  // A sound that failed once is tried again: its file may have arrived since.
  sfx->isDefault = S_Mix_LoadSoundData(sfx) ? 0 : 1;
  sfx->isResident = 1;
}

void S_Mix_SilenceAllSounds() {
  if (!mix_started) {
    return;
  }
  if (S_Mix_MusicPlaying()) {
    S_Mix_EndBackgroundTrack();
  }
  S_Mix_ClearOutputBuffer();
}

void S_Mix_ClearOutputBuffer() {
  if (!mix_started) {
    return;
  }
  // This also forgets the entity positions, which must be sent again for sounds that follow their
  // entity.
  memset(mix_loops, 0, sizeof(mix_loops));
  memset(mix_loopChannels, 0, sizeof(mix_loopChannels));
  mix_loopChannelCount = 0;
  S_Mix_InitChannels();
  memset(rawStreamEnd, 0, sizeof(rawStreamEnd));
  // The ring is shared with the audio callback, so it is overwritten under the lock.
  S_Mix_LockAudio();
  if (mixerOutput.buffer) {
    // Silence is the midpoint 0x80 in unsigned 8-bit samples and 0 in 16-bit ones.
    memset(mixerOutput.buffer, mixerOutput.sampleBits == 8 ? 0x80 : 0,
           static_cast<size_t>(mixerOutput.samples) * static_cast<size_t>(mixerOutput.sampleBits / 8));
  }
  S_Mix_UnlockAudio();
}

// Returns 1 on success. If the output does not open, it returns 0 with the table untouched.
int S_Mix_OpenBackend(soundbackend_t* table) {
  if (!table) {
    return 0;
  }
  Cvar_Get("s_khz", "22", CVF_CONFIG);
  s_mixahead = Cvar_Get("s_mixahead", "0.2", CVF_CONFIG);
  s_mixPreStep = Cvar_Get("s_mixPreStep", "0.05", CVF_CONFIG);
  s_show = Cvar_Get("s_show", "0", CVF_CHEAT);
  s_testsound = Cvar_Get("s_testsound", "0", CVF_CHEAT);

  if (!S_Mix_OpenOutput()) {
    return 0;
  }
  // Must be set before S_Mix_SilenceAllSounds below, which does nothing while the mixer is not
  // started.
  mix_started = true;
  mix_muted = true;
  // The sound table outlives a restart, so that names find their old records; the samples
  // are loaded again, at the rate of the output just opened.
  for (int i = 0; i < mix_sfxCount; i++) {
    // Freeing also clears isResident, so the next registration or start loads the sound again.
    S_Mix_FreeSamples(&mix_sfx[i]);
  }
  S_Mix_ResetTimes();
  S_Mix_SilenceAllSounds();

  table->closeBackend = S_Mix_CloseBackend;
  table->playSound = S_StartSound;
  table->playLocalSound = S_StartLocalSound;
  table->playBackgroundTrack = S_StartBackgroundTrack;
  table->endBackgroundTrack = S_Mix_EndBackgroundTrack;
  table->pushRawSamples = S_RawSamples;
  table->silenceAllSounds = S_Mix_SilenceAllSounds;
  table->resetLoopingSounds = S_Mix_ResetLoopingSounds;
  table->setLoopingSound = S_AddLoopingSound;
  table->setRealLoopingSound = S_AddRealLoopingSound;
  table->endLoopingSound = S_Mix_EndLoopingSound;
  table->setListener = S_Mix_SetListener;
  table->setEntityOrigin = S_UpdateEntityPosition;
  table->runFrame = S_Mix_RunFrame;
  table->disableOutput = S_Mix_DisableOutput;
  table->prepareRegistration = S_Mix_PrepareRegistration;
  table->registerSfx = S_Mix_RegisterSfx;
  table->clearOutputBuffer = S_Mix_ClearOutputBuffer;
  table->printInfo = S_Mix_PrintInfo;
  table->printList = S_Mix_PrintList;
  return 1;
}
