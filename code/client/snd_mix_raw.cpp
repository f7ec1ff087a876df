// The mixer's raw streams, rings of ready-scaled stereo samples on the painter's time scale
// that callers push PCM into, and the background music, which streams its intro and then its
// loop file into raw stream 0 each frame before mixing.
#include <cstdint>
#include <cstring>

#include "client/snd_codec.h"
#include "client/snd_mix_local.h"
#include "common/cvar.h"
#include "common/lib/text.h"
#include "common/print.h"

int32_t rawStreamEnd[SND_MAX_RAW_STREAMS];
paintpair_t mix_rawSamples[SND_MAX_RAW_STREAMS][RAW_RING_FRAMES];

namespace {

soundstream_t* musicStream;
char musicLoopName[MAX_YPATH];
float musicVolume;
// Set when the loop file was opened again at the end of a file, cleared once it delivers:
// a loop file without samples then ends the track instead of being reopened for ever.
bool musicLoopReopened;
uint8_t musicBuffer[MUSIC_READ_BYTES];

void CloseMusicStream() {
  if (musicStream) {
    Snd_CloseStream(musicStream);
    musicStream = nullptr;
  }
}

}  // namespace

void S_RawSamples(int stream, int samples, int rate, int width, int channels, const void* data, float volume) {
  if (!mix_started || mix_muted) {
    return;
  }
  if (static_cast<unsigned>(stream) >= SND_MAX_RAW_STREAMS) {
    return;
  }
  const bool stereo = channels == 2;
  if ((channels != 1 && channels != 2) || (width != 1 && width != 2) || rate <= 0 || samples <= 0 || !data) {
    return;
  }
  const int32_t v = static_cast<int32_t>(volume * 256.0f);
  int32_t& end = rawStreamEnd[stream];
  if (end < soundTime) {
    Com_DevPrint("S_RawSamples: resetting minimum: %i < %i\n", end, soundTime);
    end = soundTime;
  }
  paintpair_t* ring = mix_rawSamples[stream];
  const float scale = static_cast<float>(rate) / static_cast<float>(mixerOutput.speed);
  const auto* bytes = static_cast<const uint8_t*>(data);
  const auto* words = static_cast<const int16_t*>(data);
  for (int64_t k = 0;; k++) {
    const int64_t frame = static_cast<int64_t>(scale * static_cast<float>(k));
    if (frame >= samples) {
      break;
    }
    // The ring holds 16384 frames from the sound time on; more would overwrite samples the
    // painter has yet to take, so the rest of the push is dropped.
    if (end - soundTime >= RAW_RING_FRAMES) {
      Com_DevPrint("S_RawSamples: overflowed %i > %i\n", end, soundTime);
      break;
    }
    paintpair_t& out = ring[end & (RAW_RING_FRAMES - 1)];
    if (width == 2) {
      const int32_t first = stereo ? words[frame * 2] : words[frame];
      const int32_t second = stereo ? words[frame * 2 + 1] : first;
      out.left = v * first;
      out.right = v * second;
    } else {
      // WAVE 8-bit samples are unsigned, stereo ones too.
      const int32_t first = stereo ? bytes[frame * 2] - 128 : bytes[frame] - 128;
      const int32_t second = stereo ? bytes[frame * 2 + 1] - 128 : first;
      out.left = first * (v * 256);
      out.right = second * (v * 256);
    }
    end++;
  }
}

void S_StartBackgroundTrack(const char* intro, const char* loop) {
  if (!intro) intro = "";
  if (!loop || !loop[0]) loop = intro;
  Com_DevPrint("S_StartBackgroundTrack( %s, %s )\n", intro, loop);
  if (!intro[0]) {
    return;
  }
  if (loop != musicLoopName) {
    Y_strncpyz(musicLoopName, loop, sizeof(musicLoopName));
    musicLoopReopened = false;
  }
  CloseMusicStream();
  musicStream = Snd_OpenStream(intro);
  if (!musicStream) {
    Com_Print("^3WARNING: couldn't open music file %s\n", intro);
    return;
  }
  if (musicStream->info.channels != 2 || musicStream->info.rate != 22050) {
    Com_Print("^3WARNING: music file %s is not 22k stereo\n", intro);
  }
}

void S_Mix_EndBackgroundTrack() {
  if (!musicStream) {
    return;
  }
  CloseMusicStream();
  rawStreamEnd[0] = 0;
}

bool S_Mix_MusicPlaying() { return musicStream != nullptr; }
const char* S_Mix_MusicLoopName() { return musicLoopName; }
float S_Mix_MusicVolume() { return musicVolume; }

void S_Mix_StreamBackgroundTrack() {
  if (!musicStream) {
    return;
  }
  musicVolume = (s_musicvolume->valueFloat * 2.0f + musicVolume) * 0.25f;
  if (musicVolume <= 0.0f) {
    return;
  }
  if (rawStreamEnd[0] < soundTime) {
    rawStreamEnd[0] = soundTime;
  }
  while (rawStreamEnd[0] < soundTime + RAW_RING_FRAMES) {
    const soundinfo_t& info = musicStream->info;
    const int frameBytes = info.width * info.channels;
    const int64_t wanted = RAW_RING_FRAMES - (rawStreamEnd[0] - soundTime);
    int64_t fileSamples = wanted * info.rate / mixerOutput.speed;
    int64_t bytes = fileSamples * frameBytes;
    if (bytes > MUSIC_READ_BYTES) {
      fileSamples = MUSIC_READ_BYTES / frameBytes;
      bytes = MUSIC_READ_BYTES;
    }
    if (bytes <= 0) {
      // Less than one file frame still fits: the rest waits for the next frame.
      return;
    }
    const int got = Snd_ReadStream(musicStream, static_cast<int>(bytes), musicBuffer);
    if (got < bytes) {
      fileSamples = got / frameBytes;
    }
    if (got > 0) {
      musicLoopReopened = false;
      S_RawSamples(0, static_cast<int>(fileSamples), info.rate, info.width, info.channels, musicBuffer, musicVolume);
      continue;
    }
    if (!musicLoopName[0] || musicLoopReopened) {
      S_Mix_EndBackgroundTrack();
      return;
    }
    CloseMusicStream();
    S_StartBackgroundTrack(musicLoopName, musicLoopName);
    if (!musicStream) {
      return;
    }
    musicLoopReopened = true;
  }
}
