// The mixer's output ring and the audio device under it: opening the device in the format the
// settings ask for, sizing and clearing the ring, the device callback that copies the ring to
// the device on the audio thread, and the audio lock. The device is SDL's; tests use an
// offline one whose callback only they call.
#include <cstdlib>
#include <cstring>

#include "client/snd_mix_local.h"
#include "common/cvar.h"
#include "common/print.h"

// Turns the s_sdl settings into a device request, and what the device grants into mixerOutput, the
// description the painter writes by. Opening fills in mixerOutput, the ring and its position
// before the device is unpaused; closing shuts the device before the ring is freed. In between,
// the callback copies from the ring and moves mix_ringPosition on, and the painter reads that
// position to learn how far the device has come.
mixeroutput_t mixerOutput;
// Index of the next sample the callback will copy, counted in single samples, not frames or bytes:
// in stereo, 1000 means frame 500.
std::atomic<int> mix_ringPosition;

namespace {

// Caps the ring whatever s_sdlMixSamps asks for: 2^24 samples of 16 bits are 2^25 bytes, which
// ringBytes can hold, and the doubling in NextPowerOfTwo can't overflow.
constexpr int MAX_RING_SAMPLES = 1 << 24;

const audiodevice_t* device = &sdlAudioDevice;
// Atomic because the audio thread reads it in the callback while the opening and closing code sets
// it.
std::atomic<int> deviceOpen;
int ringBytes;

cvarrec_t* s_sdlBits;
cvarrec_t* s_sdlSpeed;
cvarrec_t* s_sdlChannels;
cvarrec_t* s_sdlDevSamps;
cvarrec_t* s_sdlMixSamps;

const char* FormatName(uint16_t format) {
  switch (format) {
    case 0x0008: return "AUDIO_U8";
    case 0x8008: return "AUDIO_S8";
    case 0x0010: return "AUDIO_U16LSB";
    case 0x8010: return "AUDIO_S16LSB";
    case 0x1010: return "AUDIO_U16MSB";
    case 0x9010: return "AUDIO_S16MSB";
    default: return nullptr;
  }
}

// Rounds up by doubling: 10240 gives 16384, a power of two stays as it is, and anything below 1
// gives 1.
int NextPowerOfTwo(int n) {
  int p = 1;
  while (p < n && p < MAX_RING_SAMPLES) p <<= 1;
  return p;
}

void Fail(const char* format, const char* text) {
  Com_Print(format, text);
  device->stop();
}

// ---- the offline device: the format asked for is the format obtained, and nothing runs
// the callback but the caller.
int OfflineStart() { return 1; }
void OfflineNothing() {}
const char* OfflineName(char*, int) { return "offline"; }
int OfflineOpen(const audiospec_t* desired, audiospec_t* obtained) {
  *obtained = *desired;
  return 0;
}
void OfflinePause(int) {}
const char* OfflineError() { return ""; }

}  // namespace

const audiodevice_t offlineAudioDevice = {OfflineStart, OfflineNothing, OfflineName, OfflineOpen, OfflinePause,
                                          OfflineNothing, OfflineNothing, OfflineNothing, OfflineError};

// Only swaps the pointer, so it belongs before opening: with an output open, the later lock, pause
// and close calls would go to the new device instead of the one that was opened.
void S_Mix_SetAudioDevice(const audiodevice_t* chosen) { device = chosen ? chosen : &sdlAudioDevice; }

bool S_Mix_OutputOpen() { return deviceOpen.load() != 0; }

int S_Mix_GetRingPosition() { return mix_ringPosition.load(std::memory_order_relaxed); }

void S_Mix_LockAudio() { device->lock(); }
void S_Mix_UnlockAudio() { device->unlock(); }

void S_Mix_PrintAudioSpec(const char* title, const audiospec_t* spec) {
  Com_Print("%s:\n", title);
  if (const char* name = FormatName(spec->format)) {
    Com_Print("  Format:   %s\n", name);
  } else {
    Com_Print("  Format:   ^1UNKNOWN\n");
  }
  Com_Print("  Freq:     %d\n", spec->freq);
  Com_Print("  Samples:  %d\n", spec->samples);
  Com_Print("  Channels: %d\n", spec->channels);
}

// Returns 1 once the output is open, also when it was open already, and 0 on failure. Failures
// after a successful start() undo the steps taken so far, so that a later call can begin afresh.
int S_Mix_OpenOutput() {
  if (deviceOpen.load()) {
    return 1;
  }
  if (!s_sdlBits) {
    s_sdlBits = Cvar_Get("s_sdlBits", "16", CVF_CONFIG);
    s_sdlSpeed = Cvar_Get("s_sdlSpeed", "0", CVF_CONFIG);
    s_sdlChannels = Cvar_Get("s_sdlChannels", "2", CVF_CONFIG);
    s_sdlDevSamps = Cvar_Get("s_sdlDevSamps", "0", CVF_CONFIG);
    s_sdlMixSamps = Cvar_Get("s_sdlMixSamps", "0", CVF_CONFIG);
  }

  Com_Print("SDL_Init( SDL_INIT_AUDIO )... ");
  if (!device->start()) {
    Com_Print("FAILED (%s)\n", device->error());
    return 0;
  }
  Com_Print("OK\n");
  char nameBuffer[128];
  const char* driver = device->driverName(nameBuffer, sizeof(nameBuffer));
  Com_Print("SDL audio driver is \"%s\".\n", driver ? driver : "(UNKNOWN)");

  audiospec_t desired{};
  int bits = static_cast<int>(s_sdlBits->valueFloat);
  if (bits != 8 && bits != 16) bits = 16;
  desired.format = bits == 16 ? AUDIOFMT_S16LSB : AUDIOFMT_U8;
  desired.freq = static_cast<int>(s_sdlSpeed->valueFloat);
  if (desired.freq <= 0) desired.freq = 22050;
  // Zero leaves the size to the rate: 256 frames at 11025 Hz, 512 at 22050 Hz and 1024 at 44100 Hz
  // each last about 23 ms.
  const int asked = static_cast<int>(s_sdlDevSamps->valueFloat);
  if (asked) {
    desired.samples = static_cast<uint16_t>(asked);
  } else if (desired.freq <= 11025) {
    desired.samples = 256;
  } else if (desired.freq <= 22050) {
    desired.samples = 512;
  } else if (desired.freq <= 44100) {
    desired.samples = 1024;
  } else {
    desired.samples = 2048;
  }
  // The painter writes one or two channels: nothing else is asked for.
  desired.channels = static_cast<int>(s_sdlChannels->valueFloat) <= 1 ? 1 : 2;
  desired.callback = S_Mix_AudioCallback;

  audiospec_t obtained{};
  if (device->open(&desired, &obtained) != 0) {
    Fail("SDL_OpenAudio() failed: %s\n", device->error());
    return 0;
  }
  S_Mix_PrintAudioSpec("SDL_AudioSpec", &obtained);
  // The device may grant something other than what was asked. The painter writes the ring in the
  // granted format and the callback copies it unconverted, so a format the painter can't write has
  // to be refused here.
  if ((obtained.format != AUDIOFMT_S16LSB && obtained.format != AUDIOFMT_U8) ||
      (obtained.channels != 1 && obtained.channels != 2) || obtained.freq <= 0 || obtained.samples == 0) {
    Com_Print("^1ERROR: the audio device's format can't be mixed for\n");
    device->close();
    device->stop();
    return 0;
  }

  int samples = static_cast<int>(s_sdlMixSamps->valueFloat);
  const int deviceBuffer = obtained.channels * obtained.samples;
  if (samples <= 0) {
    samples = deviceBuffer * 10;
  }
  // At least one device buffer, so that the ring always covers what the callback takes.
  if (samples < deviceBuffer) {
    samples = deviceBuffer;
  }
  // The painter wraps its ring indexes with a mask of size minus one, which works only for powers
  // of two. With the defaults, 2 channels x 512 frames x 10 = 10240 samples, rounded up to 16384,
  // or 8192 stereo frames.
  samples = NextPowerOfTwo(samples);

  mixerOutput.channels = obtained.channels;
  mixerOutput.samples = samples;
  mixerOutput.submissionChunk = 1;
  // The low byte of an SDL format is its sample size in bits: 0x8010 gives 16, 0x0008 gives 8.
  mixerOutput.sampleBits = obtained.format & 0xFF;
  mixerOutput.speed = obtained.freq;
  mix_ringPosition.store(0);
  ringBytes = samples * (mixerOutput.sampleBits / 8);
  mixerOutput.buffer = static_cast<uint8_t*>(calloc(static_cast<size_t>(ringBytes), 1));
  if (!mixerOutput.buffer) {
    Com_Print("^1ERROR: can't allocate a sound ring of %i bytes\n", ringBytes);
    device->close();
    device->stop();
    mixerOutput = mixeroutput_t{};
    ringBytes = 0;
    return 0;
  }

  Com_Print("Starting SDL audio callback...\n");
  // A callback that arrives before deviceOpen is set below writes zeros and leaves the position at
  // 0.
  device->pause(0);
  Com_Print("SDL audio initialized.\n");
  deviceOpen.store(1);
  return 1;
}

void S_Mix_CloseOutput() {
  Com_Print("Closing SDL audio device...\n");
  device->pause(1);
  // The device has to be closed before the buffer is freed, as the callback copies from it on
  // another thread.
  device->close();
  device->stop();
  deviceOpen.store(0);
  free(mixerOutput.buffer);
  mixerOutput = mixeroutput_t{};
  ringBytes = 0;
  mix_ringPosition.store(0);
  Com_Print("SDL audio device shut down.\n");
}

void S_Mix_AudioCallback(void*, uint8_t* stream, int length) {
  const int bytesPerSample = mixerOutput.sampleBits / 8;
  if (!deviceOpen.load() || ringBytes <= 0 || bytesPerSample <= 0) {
    memset(stream, 0, static_cast<size_t>(length));
    return;
  }
  // The position is kept in samples and the copy works in bytes, so it is scaled here and scaled
  // back at the end.
  int pos = mix_ringPosition.load(std::memory_order_relaxed) * bytesPerSample;
  if (pos >= ringBytes) {
    pos = 0;
  }
  // The ring is at least one device buffer long, but the copy wraps as often as it must.
  for (int done = 0; done < length;) {
    // Copies up to the ring's end or the request's, whichever is nearer. In a ring of 32768 bytes,
    // a request for 2048 at byte 31744 takes 1024 there and 1024 from the start.
    int n = ringBytes - pos;
    if (n > length - done) n = length - done;
    memcpy(stream + done, mixerOutput.buffer + pos, static_cast<size_t>(n));
    done += n;
    pos += n;
    if (pos >= ringBytes) pos = 0;
  }
  mix_ringPosition.store(pos / bytesPerSample, std::memory_order_relaxed);
}
