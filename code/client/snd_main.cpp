// The sound front end: the shared sound settings, the five sound commands, choosing and
// checking a backend at start-up, and the calls that forward to the running backend's table.
#include <cstring>

#include "client/snd_backend.h"
#include "client/snd_codec.h"
#include "client/snd_local.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "common/print.h"

// Start-up registers the settings, codecs and commands, then has one backend fill this table,
// trying OpenAL first if enabled and the mixer if that does not open. From then on the public
// calls and the console commands reach the backend only through the table's slots. Before
// start-up, after shutdown or when no backend opened, the slots are empty and the calls do
// nothing, so callers need not ask whether sound is running.
soundbackend_t soundBackend;
cvarrec_t* s_volume;
cvarrec_t* s_musicvolume;
cvarrec_t* s_doppler;

namespace {

// Null until S_InitSoundSystem has run, which is why S_RunSoundFrame tests the pointer first.
cvarrec_t* s_muteWhenMinimized;

// Used to remove the commands at shutdown, so it must name the same ones that S_InitSoundSystem
// adds.
const char* const soundCommands[] = {"play", "music", "s_list", "s_stop", "s_info"};

// Registers and plays each argument in turn. A dot anywhere in the argument counts as an
// extension: "hit" becomes "hit.wav", while "hit.wav" is used as it stands.
void PlayCommand() {
  for (int i = 1; i < Cmd_ArgumentCount(); i++) {
    if (!soundBackend.registerSfx || !soundBackend.playLocalSound) {
      return;
    }
    char name[256];
    const char* argument = Cmd_Argument(i);
    if (strchr(argument, '.')) {
      Y_strncpyz(name, argument, sizeof(name));
    } else {
      Com_sprintf(name, sizeof(name), "%s.wav", argument);
    }
    const soundhandle_t handle = soundBackend.registerSfx(name, 0);
    // Handle 0, the default sound, is not played here.
    if (handle) {
      soundBackend.playLocalSound(handle, SND_LOCAL_CHANNEL);
    }
  }
}

void MusicCommand() {
  if (!soundBackend.playBackgroundTrack) {
    return;
  }
  // The count includes the command's own name, so "music a" gives 2 and "music a b" gives 3.
  const int count = Cmd_ArgumentCount();
  if (count == 2) {
    soundBackend.playBackgroundTrack(Cmd_Argument(1), nullptr);
  } else if (count == 3) {
    soundBackend.playBackgroundTrack(Cmd_Argument(1), Cmd_Argument(2));
  } else {
    Com_Print("music <musicfile> [loopfile]\n");
  }
}

void EndStartup(const char* message) {
  Com_Print("%s", message);
  Com_Print("--------------------------------\n");
}

}  // namespace

bool S_CheckSoundName(const char* name) {
  if (!name || !name[0]) {
    Com_Print("^3WARNING: S_RegisterSfx: empty sound name - using default\n");
    return false;
  }
  // A name of exactly MAX_YPATH characters is refused as well, since its terminator would not fit
  // in a buffer of that size.
  if (strlen(name) >= MAX_YPATH) {
    Com_Print("Sound name exceeds MAX_YPATH\n");
    return false;
  }
  return true;
}

// Views the table as a plain array of pointers by copying it, which works because the
// static_assert beside the struct holds it to exactly SOUNDBACKEND_SLOTS pointers. A new operation
// needs that constant raised with it.
int S_ValidateBackend(const soundbackend_t* table) {
  void (*slots[SOUNDBACKEND_SLOTS])();
  memcpy(slots, table, sizeof(slots));
  for (int i = 0; i < SOUNDBACKEND_SLOTS; i++) {
    if (!slots[i]) {
      return 0;
    }
  }
  return 1;
}

void S_InitSoundSystem() {
  Com_Print("------ Initializing Sound ------\n");
  s_volume = Cvar_Get("s_volume", "0.8", CVF_CONFIG);
  s_musicvolume = Cvar_Get("s_musicvolume", "0.25", CVF_CONFIG);
  s_doppler = Cvar_Get("s_doppler", "1", CVF_CONFIG);
  Cvar_Get("s_backend", "", CVF_READ_ONLY);
  s_muteWhenMinimized = Cvar_Get("s_muteWhenMinimized", "0", CVF_CONFIG);
  const cvarrec_t* s_initsound = Cvar_Get("s_initsound", "1", 0);
  // Leaves before any codec, command or backend is set up, but after the shared settings exist, so
  // code reading those still finds them.
  if (!s_initsound->valueInt) {
    EndStartup("Sound disabled.\n");
    return;
  }

  // Must come before a backend opens: with an empty codec list no sound file can be loaded.
  Snd_InitCodecs();
  Cmd_AddCommand("play", PlayCommand);
  Cmd_AddCommand("music", MusicCommand);
  Cmd_AddCommand("s_list", S_PrintSoundList);
  Cmd_AddCommand("s_stop", S_SilenceAllSounds);
  Cmd_AddCommand("s_info", S_PrintSoundInfo);

  bool opened = false;
  const cvarrec_t* s_useOpenAL = Cvar_Get("s_useOpenAL", "1", CVF_CONFIG);
  if (s_useOpenAL->valueInt) {
    opened = S_AL_OpenBackend(&soundBackend) != 0;
    // Holds only if OpenAL opened; otherwise the mixer branch below writes "base" over it.
    Cvar_SetForced("s_backend", "OpenAL");
  }
  if (!opened) {
    opened = S_Mix_OpenBackend(&soundBackend) != 0;
    Cvar_SetForced("s_backend", "base");
    // The commands stay registered here, but with the table empty they play and list nothing.
    if (!opened) {
      EndStartup("Sound initialization failed.\n");
      return;
    }
  }
  // An empty slot is fatal now because the forwarders would skip it silently later, and the
  // missing operation would go unnoticed.
  if (!S_ValidateBackend(&soundBackend)) {
    Com_RaiseError(ERRC_FATAL, "Sound interface invalid.");
  }
  // Appends, server-side reads and renames may stall the main thread: the output is
  // silenced first rather than left repeating its ring.
  FS_SetOutputClearHook(S_ClearOutputBuffer);
  // Called without a test, since validation has just shown the slot to be filled.
  soundBackend.printInfo();
  EndStartup("Sound initialization successful.\n");
}

// The backend closes first, while its table and the codecs are still in place. Clearing the table
// then turns later calls into no-ops, and the filesystem lets go of its hook. After a start-up
// that opened no backend, the close is skipped and the rest still runs.
void S_ShutdownSoundSystem() {
  if (soundBackend.closeBackend) {
    soundBackend.closeBackend();
  }
  soundBackend = soundbackend_t{};
  FS_SetOutputClearHook(nullptr);
  for (const char* name : soundCommands) {
    Cmd_DeleteCommand(name);
  }
  Snd_ShutdownCodecs();
}

// Every forwarder does nothing while its slot is empty.
void S_PlaySound(const vec3f_t origin, int entityNum, int entityChannel, soundhandle_t sfx) {
  if (soundBackend.playSound) soundBackend.playSound(origin, entityNum, entityChannel, sfx);
}

void S_PlayLocalSound(soundhandle_t sfx, int entityChannel) {
  if (soundBackend.playLocalSound) soundBackend.playLocalSound(sfx, entityChannel);
}

void S_PlayBackgroundTrack(const char* intro, const char* loop) {
  if (soundBackend.playBackgroundTrack) soundBackend.playBackgroundTrack(intro, loop);
}

void S_EndBackgroundTrack() {
  if (soundBackend.endBackgroundTrack) soundBackend.endBackgroundTrack();
}

void S_PushRawSamples(int stream, int samples, int rate, int width, int channels, const void* data, float volume) {
  if (soundBackend.pushRawSamples) soundBackend.pushRawSamples(stream, samples, rate, width, channels, data, volume);
}

void S_SilenceAllSounds() {
  if (soundBackend.silenceAllSounds) soundBackend.silenceAllSounds();
}

void S_ResetLoopingSounds(int killAll) {
  if (soundBackend.resetLoopingSounds) soundBackend.resetLoopingSounds(killAll);
}

void S_SetLoopingSound(int entityNum, const vec3f_t origin, const vec3f_t velocity, soundhandle_t sfx) {
  if (soundBackend.setLoopingSound) soundBackend.setLoopingSound(entityNum, origin, velocity, sfx);
}

void S_SetRealLoopingSound(int entityNum, const vec3f_t origin, const vec3f_t velocity, soundhandle_t sfx) {
  if (soundBackend.setRealLoopingSound) soundBackend.setRealLoopingSound(entityNum, origin, velocity, sfx);
}

void S_EndLoopingSound(int entityNum) {
  if (soundBackend.endLoopingSound) soundBackend.endLoopingSound(entityNum);
}

void S_SetListener(int entityNum, const vec3f_t origin, const axis3f_t axis, int inWater) {
  if (soundBackend.setListener) soundBackend.setListener(entityNum, origin, axis, inWater);
}

void S_SetEntityOrigin(int entityNum, const vec3f_t origin) {
  if (soundBackend.setEntityOrigin) soundBackend.setEntityOrigin(entityNum, origin);
}

void S_RunSoundFrame() {
  // While muted the backend's runFrame is not called at all; the silencing is repeated each frame
  // instead.
  if (s_muteWhenMinimized && s_muteWhenMinimized->valueInt && Cvar_ReadInteger("com_minimized")) {
    S_SilenceAllSounds();
    return;
  }
  if (soundBackend.runFrame) soundBackend.runFrame();
}

void S_DisableOutput() {
  if (soundBackend.disableOutput) soundBackend.disableOutput();
}

void S_PrepareRegistration() {
  if (soundBackend.prepareRegistration) soundBackend.prepareRegistration();
}

soundhandle_t S_RegisterSfx(const char* name, int compressed) {
  // With no backend the answer is 0, the same number as the default sound's handle.
  return soundBackend.registerSfx ? soundBackend.registerSfx(name, compressed) : 0;
}

void S_ClearOutputBuffer() {
  if (soundBackend.clearOutputBuffer) soundBackend.clearOutputBuffer();
}

void S_PrintSoundInfo() {
  if (soundBackend.printInfo) soundBackend.printInfo();
}

void S_PrintSoundList() {
  if (soundBackend.printList) soundBackend.printList();
}
