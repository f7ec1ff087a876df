// The mixer's sample memory: one pool of 1024-sample buffers, allocated once, handed out
// and taken back, with the least recently used sound evicted when the pool runs dry; and
// loading a sound file into a chain of buffers at the output rate.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "client/snd_codec.h"
#include "client/snd_mix_local.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/memory/zone.h"
#include "common/print.h"

namespace {

constexpr int MIN_SOUND_MEGS = 1;
constexpr int MAX_SOUND_MEGS = 512;  // keeps the accounted bytes within 32 bits

samplebuffer_t* pool;
int poolBuffers;
samplebuffer_t* freeHead;
int freeBuffers;
int64_t usedBytes;  // accounted bytes of every allocation since start-up; never decreases

int16_t SourceSample(const uint8_t* data, int width, int64_t index) {
  if (width == 2) {
    return static_cast<int16_t>(data[index * 2] | (data[index * 2 + 1] << 8));
  }
  return static_cast<int16_t>((data[index] - 128) * 256);
}

}  // namespace

void S_Mix_InitSampleMemory() {
  const cvarrec_t* megs = Cvar_Get("com_soundMegs", "8", CVF_CONFIG | CVF_LATCHED);
  int units = megs->valueInt;
  if (units < MIN_SOUND_MEGS) units = MIN_SOUND_MEGS;
  if (units > MAX_SOUND_MEGS) units = MAX_SOUND_MEGS;
  poolBuffers = units * SAMPLE_BUFFERS_PER_MEG;
  pool = static_cast<samplebuffer_t*>(calloc(static_cast<size_t>(poolBuffers), sizeof(samplebuffer_t)));
  if (!pool) {
    Com_RaiseError(ERRC_FATAL, "S_Mix_InitSampleMemory: can't allocate %i sample buffers", poolBuffers);
  }
  // Chained from the last buffer to the first, so buffers go out from the pool's end.
  pool[0].freeNext = nullptr;
  for (int i = 1; i < poolBuffers; i++) {
    pool[i].freeNext = &pool[i - 1];
  }
  freeHead = &pool[poolBuffers - 1];
  freeBuffers = poolBuffers;
  Com_Print("Sound memory manager started\n");
}

bool S_Mix_SampleMemoryStarted() { return pool != nullptr; }

int S_Mix_FreeBufferCount() { return freeBuffers; }
int S_Mix_PoolBufferCount() { return poolBuffers; }

samplebuffer_t* S_Mix_AllocSampleBuffer(const sfx_t* loading) {
  while (!freeHead) {
    if (!S_FreeOldestSound(loading)) {
      return nullptr;
    }
  }
  samplebuffer_t* buffer = freeHead;
  freeHead = buffer->freeNext;
  freeBuffers--;
  usedBytes += SAMPLE_BUFFER_ACCOUNTED_BYTES;
  buffer->next = nullptr;
  return buffer;
}

void S_Mix_FreeSampleBuffer(samplebuffer_t* buffer) {
  buffer->freeNext = freeHead;
  freeHead = buffer;
  freeBuffers++;
}

void S_Mix_FreeSamples(sfx_t* sfx) {
  samplebuffer_t* buffer = sfx->sampleChain;
  while (buffer) {
    samplebuffer_t* next = buffer->next;
    S_Mix_FreeSampleBuffer(buffer);
    buffer = next;
  }
  sfx->sampleChain = nullptr;
  sfx->isResident = 0;
  sfx->chainGeneration++;
}

bool S_FreeOldestSound(const sfx_t* loading) {
  int oldest = S_EventClock();
  sfx_t* victim = nullptr;
  for (int i = 1; i < mix_sfxCount; i++) {
    sfx_t* sfx = &mix_sfx[i];
    if (sfx != loading && sfx->sampleChain && sfx->lastUsed < oldest) {
      oldest = sfx->lastUsed;
      victim = sfx;
    }
  }
  // Nothing older than now: the default sound goes first, then whatever else holds samples,
  // so that every call frees something while anything but the loading sound can be freed.
  if (!victim && mix_sfxCount > 0 && &mix_sfx[0] != loading && mix_sfx[0].sampleChain) {
    victim = &mix_sfx[0];
  }
  for (int i = 0; !victim && i < mix_sfxCount; i++) {
    if (&mix_sfx[i] != loading && mix_sfx[i].sampleChain) {
      victim = &mix_sfx[i];
    }
  }
  if (!victim) {
    return false;
  }
  Com_DevPrint("S_FreeOldestSound: freeing sound %s\n", victim->name);
  S_Mix_FreeSamples(victim);
  return true;
}

int S_Mix_LoadSoundData(sfx_t* sfx) {
  if (sfx->name[0] == '*') {
    return 0;
  }
  soundinfo_t info{};
  auto* data = static_cast<uint8_t*>(Snd_LoadSoundFile(sfx->name, &info));
  if (!data) {
    return 0;
  }
  if (info.width == 1) {
    Com_DevPrint("^3WARNING: %s is a 8 bit wav file\n", sfx->name);
  }
  if (info.rate != 22050) {
    Com_DevPrint("^3WARNING: %s is not a 22kHz wav file\n", sfx->name);
  }
  sfx->lastUsed = S_EventClock() + 1;
  S_Mix_FreeSamples(sfx);
  sfx->sampleCount = info.samples;
  S_Mix_ResampleIntoBuffers(sfx, info.rate, info.width, info.channels, data + info.dataOffset);
  Z_Free(data);
  return 1;
}

void S_Mix_ResampleIntoBuffers(sfx_t* sfx, int rate, int width, int channels, const uint8_t* data) {
  const int frames = sfx->sampleCount;
  const float step = static_cast<float>(rate) / static_cast<float>(mixerOutput.speed);
  double wanted = static_cast<double>(static_cast<float>(frames) / step);
  if (wanted > INT_MAX) wanted = INT_MAX;
  const int outCount = wanted > 0 ? static_cast<int>(wanted) : 0;
  sfx->sampleCount = outCount;
  sfx->chainGeneration++;
  if (outCount <= 0) {
    return;
  }
  int64_t frac = 0;
  const int64_t fracStep = static_cast<int64_t>(step * 256.0f);
  samplebuffer_t* current = nullptr;
  for (int i = 0; i < outCount; i++) {
    int64_t source = frac >> 8;
    frac += fracStep;
    if (source >= frames) source = frames - 1;
    if ((i & (SAMPLE_BUFFER_SAMPLES - 1)) == 0) {
      samplebuffer_t* buffer = S_Mix_AllocSampleBuffer(sfx);
      if (!buffer) {
        Com_Print("^3WARNING: %s does not fit in sound memory: cut to %i samples\n", sfx->name, i);
        sfx->sampleCount = i;
        break;
      }
      if (current) {
        current->next = buffer;
      } else {
        sfx->sampleChain = buffer;
      }
      current = buffer;
    }
    // Stereo files are read by frames: the left channel.
    current->samples[i & (SAMPLE_BUFFER_SAMPLES - 1)] = SourceSample(data, width, source * channels);
  }
  // The doppler painter may read past the end into the last buffer: silence there.
  const int used = sfx->sampleCount & (SAMPLE_BUFFER_SAMPLES - 1);
  if (current && used) {
    memset(current->samples + used, 0, sizeof(int16_t) * static_cast<size_t>(SAMPLE_BUFFER_SAMPLES - used));
  }
}

void S_Mix_PrintMemory() {
  Com_Print("%lld bytes free sound buffer memory, %lld total used\n",
            static_cast<long long>(freeBuffers) * SAMPLE_BUFFER_ACCOUNTED_BYTES, static_cast<long long>(usedBytes));
}
