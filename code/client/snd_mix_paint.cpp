// The mixer's painter: where the device is (the sound time) and how far the ring is filled
// (the painted time), mixing ahead each frame, painting raw streams, channels and loop
// channels in 24.8 fixed point, and clipping the mix into the ring (and the AVI capture).
#include <cmath>
#include <cstring>

#include "client/snd_mix_local.h"
#include "common/cvar.h"
#include "common/lib/text.h"

// Mixes in blocks on a time scale of frames, where soundTime is what the device has reached and
// mix_paintedTime is where painting goes on. S_Mix_Update derives both from the ring position,
// gives waiting channels their start time, picks an end time and paints up to it under the audio
// lock. For each block the raw streams, channels and loop channels are added into mix_paintBuffer,
// which is then clipped into the ring before mix_paintedTime moves on. The time update must come
// first, because channel starts and ring indexes are taken from mix_paintedTime.
int32_t soundTime;
int32_t mix_paintedTime;
// Sums for the current block; entry 0 belongs to mix_paintedTime. Values are 16-bit samples times
// 256, which leaves room above full scale until clipping.
paintpair_t mix_paintBuffer[PAINT_BUFFER_FRAMES];

namespace {

constexpr int32_t COUNTER_RESTART = 1 << 30;
constexpr float MIN_MIX_ELAPSED = 11.0f;

int32_t oldRingPosition;
int32_t wrapCount;
// Sound time of the last mix; -1 matches no real time, so the first update after a reset isn't
// skipped.
int32_t lastSoundTime = -1;
float lastMixTime;
// Set at the top of S_Mix_PaintChannels and read by S_Mix_PaintChannelPCM, so one call mixes at
// one volume throughout.
int sndVolume;

// The buffer holding sample `offset` (a chain shorter than that starts over), walked from
// the channel's cursor when it lies on the way.
const samplebuffer_t* BufferAt(mixchannel_t* ch, const sfx_t* sfx, int* offset) {
  // Each buffer holds 1024 samples: offset 2500 is buffer 2, and the caller gets back 452 as the
  // offset inside it.
  const int index = *offset >> 10;
  const samplebuffer_t* buffer = sfx->sampleChain;
  int at = 0;
  // The chain links forward only, so the cursor helps just when it is at or before the wanted
  // buffer. The generation check drops a cursor left from an earlier chain of the same sound,
  // whose buffers may no longer be there.
  if (ch->cursorSfx == sfx && ch->cursorGeneration == sfx->chainGeneration && ch->cursorBuffer &&
      ch->cursorIndex <= index) {
    buffer = ch->cursorBuffer;
    at = ch->cursorIndex;
  }
  for (; at < index; at++) {
    buffer = buffer->next ? buffer->next : sfx->sampleChain;
  }
  ch->cursorSfx = sfx;
  ch->cursorGeneration = sfx->chainGeneration;
  ch->cursorIndex = index;
  ch->cursorBuffer = buffer;
  *offset &= SAMPLE_BUFFER_SAMPLES - 1;
  return buffer;
}

// One run of samples added into the paint buffer at split volumes (see the caller). Built for
// AVX2 as well as the baseline, the one for the processor chosen when the program loads.
__attribute__((target_clones("avx2", "default"))) void PaintRun(const int16_t* __restrict src,
                                                                 paintpair_t* __restrict dst, int run, int16_t lHigh,
                                                                 int16_t lLow, int16_t rHigh, int16_t rLow) {
  for (int i = 0; i < run; i++) {
    const int16_t sample = src[i];
    dst[i].left += sample * lHigh + ((sample * lLow) >> 8);
    dst[i].right += sample * rHigh + ((sample * rLow) >> 8);
  }
}

int16_t ClipTo16(int32_t v) {
  // The limits are the 16-bit ones in 24.8: 8388607 >> 8 is 32767 and -8388608 >> 8 is -32768.
  if (v > 8388607) return 32767;
  if (v < -8388608) return -32768;
  return static_cast<int16_t>(v >> 8);
}

}  // namespace

int S_Mix_SoundVolume() {
  // Above 1 the loop channels' products would overflow 32 bits.
  const float volume = Com_ClampFloat(0.0f, 1.0f, s_volume->valueFloat);
  return static_cast<int>(volume * 255.0f);
}

void S_Mix_ResetTimes() {
  soundTime = 0;
  mix_paintedTime = 0;
  oldRingPosition = 0;
  wrapCount = 0;
  lastSoundTime = -1;
  lastMixTime = 0.0f;
}

void S_Mix_UpdateSoundTime() {
  const int fullSamples = mixerOutput.samples / mixerOutput.channels;
  if (S_AviIsRecording()) {
    const float frameRate = Cvar_ReadFloat("cl_aviFrameRate");
    // While recording, time advances by one video frame's worth of audio per call instead of
    // following the device: 22050 Hz at 25 frames a second gives 882. Rounding up keeps the audio
    // from falling short of the video.
    soundTime += static_cast<int32_t>(std::ceil(static_cast<float>(mixerOutput.speed) / (frameRate > 0.0f ? frameRate : 25.0f)));
    return;
  }
  const int pos = S_Mix_GetRingPosition();
  // A position lower than the last one means that the ring has wrapped. This counts one wrap at
  // most, so the update has to run at least once per ring length.
  if (pos < oldRingPosition) {
    wrapCount++;
    if (mix_paintedTime > COUNTER_RESTART) {
      // The counters restart with every sound stopped, long before they could overflow.
      wrapCount = 0;
      mix_paintedTime = fullSamples;
      S_Mix_SilenceAllSounds();
    }
  }
  oldRingPosition = pos;
  // Whole rings played plus the place in the current one: 3 wraps of 8192 frames and stereo
  // position 1000 give 24576 + 500 = 25076.
  soundTime = wrapCount * fullSamples + pos / mixerOutput.channels;
  // Sets painting back to just ahead of the device, s_mixPreStep being in seconds. What was mixed
  // further ahead last time is painted over, which lets new sounds be heard without waiting for it
  // to play out.
  mix_paintedTime = soundTime + static_cast<int32_t>(s_mixPreStep->valueFloat * static_cast<float>(mixerOutput.speed));
}

int S_Mix_ScanChannelStarts() {
  int started = 0;
  for (mixchannel_t& ch : mix_channels) {
    if (!ch.sfx) {
      continue;
    }
    // A sound started since the last mix begins exactly where painting goes on, so its first
    // samples aren't lost.
    if (ch.firstSampleTime == MIX_START_AT_NEXT_MIX) {
      ch.firstSampleTime = mix_paintedTime;
      started = 1;
    } else if (static_cast<int64_t>(ch.firstSampleTime) + ch.sfx->sampleCount <= mix_paintedTime) {
      // The last sample is already behind the painted time: a sound of 500 samples begun at 1000
      // is freed from 1500 on. The sum is made in 64 bits so that a late start time can't overflow
      // it.
      S_Mix_FreeChannel(&ch);
    }
  }
  return started;
}

void S_Mix_Update() {
  if (!mix_started || mix_muted) {
    return;
  }
  const float thisTime = static_cast<float>(S_EventClock());
  S_Mix_UpdateSoundTime();
  // The device hasn't moved since the last mix, so there is nothing new to fill.
  if (soundTime == lastSoundTime) {
    return;
  }
  lastSoundTime = soundTime;
  S_Mix_ScanChannelStarts();

  float elapsed = thisTime - lastMixTime;
  if (elapsed < MIN_MIX_ELAPSED) elapsed = MIN_MIX_ELAPSED;
  const float speed = static_cast<float>(mixerOutput.speed);
  float ahead = s_mixahead->valueFloat * speed;
  // The second term is ten times the frames that play in the elapsed milliseconds: 16 ms at 22050
  // Hz gives 3528. The smaller of this and s_mixahead seconds wins, so short frames mix less
  // ahead.
  const float preStep = s_mixPreStep->valueFloat + elapsed * speed * 0.01f;
  if (preStep < ahead) ahead = preStep;
  int endTime = soundTime + static_cast<int>(ahead);
  const int chunk = mixerOutput.submissionChunk;
  // Rounds up to a whole chunk, which must be a power of two: with 64, 1000 becomes 1024. A chunk
  // of 1 changes nothing.
  endTime = (endTime + chunk - 1) & ~(chunk - 1);
  // The ring's length in frames, 16384 samples >> 1 = 8192 in stereo. Painting beyond it would
  // overwrite frames the device has yet to play.
  const int limit = soundTime + (mixerOutput.samples >> (mixerOutput.channels - 1));
  if (endTime > limit) endTime = limit;

  // Keeps the callback from copying the ring while it is half written.
  S_Mix_LockAudio();
  S_Mix_PaintChannels(endTime);
  S_Mix_UnlockAudio();
  lastMixTime = thisTime;
}

void S_Mix_PaintChannels(int endTime) {
  sndVolume = S_Mix_SoundVolume();
  while (mix_paintedTime < endTime) {
    int end = endTime;
    if (end > mix_paintedTime + PAINT_BUFFER_FRAMES) end = mix_paintedTime + PAINT_BUFFER_FRAMES;
    const int frames = end - mix_paintedTime;
    // The sources below add to the buffer, so the part in use has to start from zero.
    memset(mix_paintBuffer, 0, sizeof(paintpair_t) * static_cast<size_t>(frames));

    for (int s = 0; s < SND_MAX_RAW_STREAMS; s++) {
      if (rawStreamEnd[s] < mix_paintedTime) {
        continue;
      }
      // A stream's end is exclusive, and one that ends inside the block leaves the rest to the
      // other sources.
      const int stop = rawStreamEnd[s] < end ? rawStreamEnd[s] : end;
      const paintpair_t* ring = mix_rawSamples[s];
      for (int t = mix_paintedTime; t < stop; t++) {
        paintpair_t& p = mix_paintBuffer[t - mix_paintedTime];
        p.left += ring[t & (RAW_RING_FRAMES - 1)].left;
        p.right += ring[t & (RAW_RING_FRAMES - 1)].right;
      }
    }

    for (mixchannel_t& ch : mix_channels) {
      const sfx_t* sfx = ch.sfx;
      if (!sfx || (!ch.leftVolume && !ch.rightVolume) || !sfx->sampleChain || !sfx->sampleCount ||
          ch.firstSampleTime == MIX_START_AT_NEXT_MIX) {
        continue;
      }
      int sampleOffset = mix_paintedTime - ch.firstSampleTime;
      int bufferOffset = 0;
      int count = frames;
      if (sampleOffset < 0) {
        // Not begun yet at this block's start: it begins inside the block.
        bufferOffset = -sampleOffset;
        count -= bufferOffset;
        sampleOffset = 0;
      }
      if (count > sfx->sampleCount - sampleOffset) count = sfx->sampleCount - sampleOffset;
      if (count > 0) {
        S_Mix_PaintChannelPCM(&ch, sfx, count, sampleOffset, bufferOffset);
      }
    }

    for (int i = 0; i < mix_loopChannelCount; i++) {
      mixchannel_t& ch = mix_loopChannels[i];
      const sfx_t* sfx = ch.sfx;
      if (!sfx || (!ch.leftVolume && !ch.rightVolume) || !sfx->sampleChain || !sfx->sampleCount) {
        continue;
      }
      for (int t = mix_paintedTime; t < end;) {
        // The place in a loop comes from the painted time, not from a start time, so a loop goes
        // on smoothly though its channel is set up anew. With 1000 samples, painting 2900 to 3200
        // takes 100 from offset 900, then 200 from 0.
        const int sampleOffset = t % sfx->sampleCount;
        int count = end - t;
        if (count > sfx->sampleCount - sampleOffset) count = sfx->sampleCount - sampleOffset;
        S_Mix_PaintChannelPCM(&ch, sfx, count, sampleOffset, t - mix_paintedTime);
        t += count;
      }
    }

    // The transfer takes mix_paintedTime as the block's first frame, so the time may advance only
    // afterwards.
    S_Mix_TransferPaintBuffer(end);
    mix_paintedTime = end;
  }
}

void S_Mix_PaintChannelPCM(mixchannel_t* ch, const sfx_t* sfx, int count, int sampleOffset, int bufferOffset) {
  if (ch->doppler) {
    // A doppler channel uses up its samples at another pace, so the offset is scaled: 2000 frames
    // in at a factor of 1.5 is sample 3000. BufferAt wraps an offset beyond the chain.
    sampleOffset = static_cast<int>(static_cast<float>(sampleOffset) * ch->previousDopplerFactor);
  }
  const samplebuffer_t* buffer = BufferAt(ch, sfx, &sampleOffset);
  paintpair_t* out = mix_paintBuffer + bufferOffset;

  if (!ch->doppler || ch->dopplerFactor == 1.0f) {
    // (s x v) >> 8 with v = volume x sndVolume below 2^16, computed as s x (v >> 8) +
    // ((s x (v & 255)) >> 8): the same value, from 16-bit products that vectorise well.
    const int32_t l = ch->leftVolume * sndVolume;
    const int32_t r = ch->rightVolume * sndVolume;
    // With v = 40000 the parts are 156 and 64. A sample of 1000 gives 156000 + (64000 >> 8) =
    // 156250, the same as 40000000 >> 8.
    const int16_t lHigh = static_cast<int16_t>(l >> 8);
    const int16_t lLow = static_cast<int16_t>(l & 255);
    const int16_t rHigh = static_cast<int16_t>(r >> 8);
    const int16_t rLow = static_cast<int16_t>(r & 255);
    int at = sampleOffset;
    // In runs that stay inside one buffer, so that the compiler can vectorise the run.
    while (count > 0) {
      const int run = count < SAMPLE_BUFFER_SAMPLES - at ? count : SAMPLE_BUFFER_SAMPLES - at;
      PaintRun(buffer->samples + at, out, run, lHigh, lLow, rHigh, rLow);
      out += run;
      count -= run;
      at = 0;
      buffer = buffer->next ? buffer->next : sfx->sampleChain;
    }
    return;
  }

  const float l = static_cast<float>(ch->leftVolume * sndVolume);
  const float r = static_cast<float>(ch->rightVolume * sndVolume);
  float pos = static_cast<float>(sampleOffset);
  for (int i = 0; i < count; i++) {
    // Each output frame averages the source samples from a up to b. At a factor of 1.5 from
    // position 0 these are sample 0, then 1 and 2, then 3.
    const int a = static_cast<int>(pos);
    pos += ch->dopplerFactor;
    const int b = static_cast<int>(pos);
    float sum = 0.0f;
    bool moved = false;
    for (int j = a; j < b; j++) {
      int index = j;
      if (index >= SAMPLE_BUFFER_SAMPLES) {
        if (!moved) {
          buffer = buffer->next ? buffer->next : sfx->sampleChain;
          // Position and buffer move together, once per output frame; a and b still count from the
          // old buffer, so the remaining indexes are lowered below.
          pos -= SAMPLE_BUFFER_SAMPLES;
          moved = true;
        }
        index -= SAMPLE_BUFFER_SAMPLES;
      }
      sum += static_cast<float>(buffer->samples[index]);
    }
    // At a factor below 1 a step may cover no whole sample; the check also keeps the divisor from
    // being zero.
    if (b > a) {
      const float divisor = static_cast<float>(256 * (b - a));
      out[i].left += static_cast<int32_t>(l * sum / divisor);
      out[i].right += static_cast<int32_t>(r * sum / divisor);
    }
  }
}

void S_Mix_ClipStereo16(const paintpair_t* pairs, int16_t* frames, int count) {
  for (int i = 0; i < count; i++) {
    frames[2 * i] = ClipTo16(pairs[i].left);
    frames[2 * i + 1] = ClipTo16(pairs[i].right);
  }
}

void S_Mix_TransferStereo16(uint8_t* ring, int endTime) {
  const int ringFrames = mixerOutput.samples / 2;
  const paintpair_t* pairs = mix_paintBuffer;
  for (int t = mix_paintedTime; t < endTime;) {
    const int frame = t & (ringFrames - 1);
    // Stops at the ring's end: in 8192 frames, painting 8000 to 8500 writes 192 frames there and
    // 308 from the start.
    int n = ringFrames - frame;
    if (n > endTime - t) n = endTime - t;
    int16_t* out = reinterpret_cast<int16_t*>(ring) + frame * 2;
    S_Mix_ClipStereo16(pairs, out, n);
    if (S_AviIsRecording()) {
      // The capture takes the clipped samples just written, 4 bytes per stereo frame.
      S_AviAppendAudio(reinterpret_cast<const uint8_t*>(out), n * 4);
    }
    pairs += n;
    t += n;
  }
}

void S_Mix_TransferPaintBuffer(int endTime) {
  const int frames = endTime - mix_paintedTime;
  if (s_testsound->valueInt) {
    for (int i = 0; i < frames; i++) {
      // Replaces the mix by a sine. Its phase follows the painted time, so it runs on without a
      // break from block to block, and the 256 brings it to the buffer's scale.
      const int32_t v = static_cast<int32_t>(std::sin(static_cast<double>(mix_paintedTime + i) * 0.1) * 20000.0 * 256.0);
      mix_paintBuffer[i].left = v;
      mix_paintBuffer[i].right = v;
    }
  }
  uint8_t* ring = mixerOutput.buffer;
  if (mixerOutput.sampleBits == 16 && mixerOutput.channels == 2) {
    S_Mix_TransferStereo16(ring, endTime);
    return;
  }
  const uint32_t mask = static_cast<uint32_t>(mixerOutput.samples - 1);
  // Unsigned, so that a large time multiplied by the channels wraps harmlessly; the mask keeps
  // only the low bits, which stay right.
  uint32_t index = (static_cast<uint32_t>(mix_paintedTime) * static_cast<uint32_t>(mixerOutput.channels)) & mask;
  const int values = frames * mixerOutput.channels;
  const int32_t* paint = &mix_paintBuffer[0].left;
  const int step = mixerOutput.channels == 2 ? 1 : 2;  // mono takes only the left values
  for (int i = 0; i < values; i++) {
    const int32_t v = paint[i * step];
    if (mixerOutput.sampleBits == 16) {
      int32_t s = v >> 8;
      if (s > 32767) s = 32767;
      if (s < -32768) s = -32768;
      reinterpret_cast<int16_t*>(ring)[index] = static_cast<int16_t>(s);
    } else {
      int32_t s = v >> 16;
      if (s > 127) s = 127;
      if (s < -128) s = -128;
      // 8-bit output is unsigned with silence at 128: a sum of 0 gives 128 and full scale, 8388607
      // >> 16 = 127, gives 255.
      ring[index] = static_cast<uint8_t>(s + 128);
    }
    index = (index + 1) & mask;
  }
}
