// The OpenAL backend: its settings, choosing and opening the device (with the device list
// when OpenAL can enumerate them), the listener, the per-frame upkeep, silencing, closing and
// the device report.
#include <cstring>

#include "client/snd_al_local.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/lib/text.h"
#include "common/print.h"

// Opens and closes the OpenAL device and fills the table of functions through which the sound
// system drives this backend. Opening registers the settings first, since the device choice and
// the source count read them, then makes a context current before creating buffers and sources.
// Each frame, S_AL_RunFrame updates sources, raw streams and music, and afterwards clears the
// `changed` marks those steps may read. The listener position is passed to OpenAL and also kept in
// al_listenerPosition for the distance checks of the sources. Closing takes things down in the
// reverse direction: users of sources, sources, buffers, context, device.
cvarrec_t* s_alPrecache;
cvarrec_t* s_alGain;
cvarrec_t* s_alSources;
cvarrec_t* s_alDopplerFactor;
cvarrec_t* s_alDopplerSpeed;
cvarrec_t* s_alMinDistance;
cvarrec_t* s_alMaxDistance;
cvarrec_t* s_alRolloff;
cvarrec_t* s_alGraceDistance;

namespace {

constexpr int DEVICE_LIST_SIZE = 1024;

ALCdevice* device;
ALCcontext* context;
// Whether OpenAL can list its devices; set at each opening and used again by the report.
bool enumeration;

void RegisterSettings() {
  s_alPrecache = Cvar_Get("s_alPrecache", "1", CVF_CONFIG);
  s_alGain = Cvar_Get("s_alGain", "0.4", CVF_CONFIG);
  s_alSources = Cvar_Get("s_alSources", "96", CVF_CONFIG);
  s_alDopplerFactor = Cvar_Get("s_alDopplerFactor", "1.0", CVF_CONFIG);
  s_alDopplerSpeed = Cvar_Get("s_alDopplerSpeed", "2200", CVF_CONFIG);
  s_alMinDistance = Cvar_Get("s_alMinDistance", "120", CVF_CHEAT);
  s_alMaxDistance = Cvar_Get("s_alMaxDistance", "1024", CVF_CHEAT);
  s_alRolloff = Cvar_Get("s_alRolloff", "2", CVF_CHEAT);
  s_alGraceDistance = Cvar_Get("s_alGraceDistance", "512", CVF_CHEAT);
  Cvar_Get("s_alDriver", "OpenAL32.dll", CVF_CONFIG);
}

// Opens the device s_alDevice names, after listing the devices into s_alAvailableDevices.
ALCdevice* OpenListedDevice() {
  const char* fallback = alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
  if (!fallback) fallback = "";
  // This only changes the default offered to s_alDevice; a name already chosen by the user is
  // still looked up in the list below.
  if (!strcmp(fallback, "Generic Hardware")) fallback = "Generic Software";
  const cvarrec_t* s_alDevice = Cvar_Get("s_alDevice", fallback, CVF_CONFIG | CVF_LATCHED);

  char list[DEVICE_LIST_SIZE] = "";
  bool found = false;
  const char* names = alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
  // With a null device, OpenAL returns the names one after another, each ended by a zero byte,
  // with an empty name at the end. Stepping by strlen + 1 lands on the next name.
  for (const char* name = names; name && name[0]; name += strlen(name) + 1) {
    if (!strcmp(name, s_alDevice->valueText)) found = true;
    // Names that no longer fit are left out of the list, not cut.
    if (strlen(list) + strlen(name) + 1 < sizeof(list)) {
      Y_strcat(list, sizeof(list), name);
      Y_strcat(list, sizeof(list), "\n");
    }
  }
  Cvar_Get("s_alAvailableDevices", list, CVF_READ_ONLY | CVF_KEEP_ON_RESTART);
  Cvar_SetForced("s_alAvailableDevices", list);
  if (!found) {
    Cvar_ResetForced("s_alDevice");
  }
  // The name is read only now because the reset above may have replaced it.
  return alcOpenDevice(Cvar_ReadString("s_alDevice"));
}

// Works on copies because the inputs are const and S_AL_ZeroNaNVector writes in place. The
// listener is given no velocity, so any Doppler shift comes from the sources' own motion.
void S_AL_SetListener(int /*entity*/, const vec3f_t origin, const axis3f_t axis, int /*inWater*/) {
  vec3f_t position;
  vec3f_t forward;
  vec3f_t up;
  Math_CopyVector(origin, position);
  Math_CopyVector(axis[0], forward);
  Math_CopyVector(axis[2], up);
  S_AL_ZeroNaNVector(position, __LINE__);
  S_AL_ZeroNaNVector(forward, __LINE__);
  S_AL_ZeroNaNVector(up, __LINE__);
  Math_CopyVector(position, al_listenerPosition);
  const ALfloat orientation[6] = {forward[0], forward[1], forward[2], up[0], up[1], up[2]};
  const ALfloat still[3] = {0, 0, 0};
  alListenerfv(AL_POSITION, position);
  alListenerfv(AL_VELOCITY, still);
  alListenerfv(AL_ORIENTATION, orientation);
}

// S_AL_KillSource leaves locked sources alone, so the music and the raw streams have to be ended
// by their own functions.
void S_AL_SilenceAllSounds() {
  for (int i = 0; i < al_numSources; i++) {
    S_AL_KillSource(i);
  }
  S_AL_EndBackgroundTrack();
  for (int i = 0; i < SND_MAX_RAW_STREAMS; i++) {
    S_AL_StopStream(i);
  }
}

void S_AL_RunFrame() {
  // The sources must be updated before the marks are cleared below: S_AL_UpdateSources passes on a
  // new volume, rolloff or minimum distance only while its mark is set.
  S_AL_UpdateSources();
  for (int i = 0; i < SND_MAX_RAW_STREAMS; i++) {
    S_AL_UpdateStream(i);
  }
  S_AL_UpdateMusic();
  // A change of s_doppler is turned into a change of the factor, so one branch handles both: with
  // s_doppler at 0 the factor sent is 0, otherwise it is s_alDopplerFactor.
  if (s_doppler->changed) {
    s_alDopplerFactor->changed = 1;
    s_doppler->changed = 0;
  }
  if (s_alDopplerFactor->changed) {
    alDopplerFactor(s_doppler->valueFloat != 0.0f ? s_alDopplerFactor->valueFloat : 0.0f);
    s_alDopplerFactor->changed = 0;
  }
  if (s_alDopplerSpeed->changed) {
    alDopplerVelocity(s_alDopplerSpeed->valueFloat);
    s_alDopplerSpeed->changed = 0;
  }
  s_alGain->changed = 0;
  s_volume->changed = 0;
  s_musicvolume->changed = 0;
  s_alMinDistance->changed = 0;
  s_alRolloff->changed = 0;
}

void S_AL_CloseBackend() {
  // Streams and music end first, since S_AL_ShutdownSources warns about sources still locked.
  // Buffers follow the sources, because OpenAL does not delete a buffer that a source still holds.
  for (int i = 0; i < SND_MAX_RAW_STREAMS; i++) {
    S_AL_StopStream(i);
  }
  S_AL_EndBackgroundTrack();
  S_AL_ShutdownSources();
  S_AL_ShutdownBuffers();
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
  context = nullptr;
  device = nullptr;
  S_AL_ResetStreams();
}

void S_AL_PrepareRegistration() {}
void S_AL_ClearOutputBuffer() {}
void S_AL_PrintList() {}

void S_AL_PrintInfo() {
  Com_Print("OpenAL info:\n");
  Com_Print("  Vendor:     %s\n", alGetString(AL_VENDOR));
  Com_Print("  Version:    %s\n", alGetString(AL_VERSION));
  Com_Print("  Renderer:   %s\n", alGetString(AL_RENDERER));
  Com_Print("  AL Extensions: %s\n", alGetString(AL_EXTENSIONS));
  Com_Print("  ALC Extensions: %s\n", alcGetString(device, ALC_EXTENSIONS));
  if (enumeration) {
    Com_Print("  Device:     %s\n", alcGetString(device, ALC_DEVICE_SPECIFIER));
    Com_Print("Available Devices:\n%s", Cvar_ReadString("s_alAvailableDevices"));
  }
}

}  // namespace

int S_AL_OpenBackend(soundbackend_t* table) {
  if (!table) {
    return 0;
  }
  S_AL_ResetStreams();
  for (alentity_t& e : al_entities) {
    // Index 0 is a real source, so "no loop source" has to be written as -1 after the zeroing.
    e = alentity_t{};
    e.loopSourceIndex = -1;
  }
  RegisterSettings();
  enumeration = alcIsExtensionPresent(nullptr, "ALC_ENUMERATION_EXT") == ALC_TRUE;
  device = enumeration ? OpenListedDevice() : alcOpenDevice(nullptr);
  if (!device) {
    Com_Print("Failed to open OpenAL device.\n");
    return 0;
  }
  if (enumeration) {
    // With a device given, the same query returns one name, so the setting now shows what was
    // really opened.
    Cvar_SetForced("s_alDevice", alcGetString(device, ALC_DEVICE_SPECIFIER));
  }
  context = alcCreateContext(device, nullptr);
  if (!context) {
    alcCloseDevice(device);
    device = nullptr;
    Com_Print("Failed to create OpenAL context.\n");
    return 0;
  }
  alcMakeContextCurrent(context);
  S_AL_InitBuffers();
  S_AL_InitSources();
  // Under this model, the default minimum distance 120 and rolloff 2 give a gain of 120 / (120 + 2
  // * 240) = 0.2 at distance 360. The fade in S_AL_ApplyDistanceGain comes on top.
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  alDopplerFactor(s_alDopplerFactor->valueFloat);
  alDopplerVelocity(s_alDopplerSpeed->valueFloat);

  // The table is filled last, so a failed opening leaves the caller's table as it was.
  table->closeBackend = S_AL_CloseBackend;
  table->playSound = S_AL_PlaySound;
  table->playLocalSound = S_AL_PlayLocalSound;
  table->playBackgroundTrack = S_AL_PlayBackgroundTrack;
  table->endBackgroundTrack = S_AL_EndBackgroundTrack;
  table->pushRawSamples = S_AL_PushRawSamples;
  table->silenceAllSounds = S_AL_SilenceAllSounds;
  table->resetLoopingSounds = S_AL_ResetLoopingSounds;
  table->setLoopingSound = S_AL_SetLoopingSound;
  table->setRealLoopingSound = S_AL_SetRealLoopingSound;
  table->endLoopingSound = S_AL_EndLoopingSound;
  table->setListener = S_AL_SetListener;
  table->setEntityOrigin = S_AL_SetEntityOrigin;
  table->runFrame = S_AL_RunFrame;
  table->disableOutput = S_AL_SilenceAllSounds;
  table->prepareRegistration = S_AL_PrepareRegistration;
  table->registerSfx = S_AL_RegisterSfx;
  table->clearOutputBuffer = S_AL_ClearOutputBuffer;
  table->printInfo = S_AL_PrintInfo;
  table->printList = S_AL_PrintList;
  return 1;
}
