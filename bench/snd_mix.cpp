// The software mixer offline: 60 s of output with 96 one-shot channels, 96 loop channels and
// 2 raw streams, driven frame by frame as the client drives it, in times real time on one
// core; beside it OpenAL Soft rendering the same scene through its loopback device. Then
// sound loading (file to sample chain) and resampling alone, in MB of source PCM a second.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/snd_mix_local.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "snd_bench_support.h"

namespace {

constexpr int OUTPUT_SECONDS = 60;
constexpr int FRAME_MSEC = 10;
constexpr int SOUNDS = bench::SCENE_SOUNDS;
constexpr int SOUND_FRAMES = bench::TONE_FRAMES;

// The tones registered on the mixer, started on the offline device.
struct MixerBed {
  bench::SoundFolder folder;
  // Declared after folder, since members are built in that order and the reference needs a
  // constructed folder to bind to.
  test::TempDir& dir = folder.dir;
  std::vector<soundhandle_t> shots, loops;

  // By the time this body runs, the folder member has written the tones and started the
  // filesystem, which the registrations below read from. Clock, device and s_useOpenAL are set
  // before S_InitSoundSystem so that start-up finds them in place.
  MixerBed() {
    S_SetClocks(bench::SoundClock, bench::SoundClock);
    S_Mix_SetAudioDevice(&offlineAudioDevice);
    Cvar_SetForced("s_useOpenAL", "0");
    S_InitSoundSystem();
    S_PrepareRegistration();
    // Names 0 to 95 become the one-shots and 96 to 191 the loops, so the two groups share no
    // sound.
    for (int i = 0; i < 2 * SOUNDS; i++) {
      const soundhandle_t h = S_RegisterSfx(bench::SoundFolder::Name(i).c_str(), 0);
      (i < SOUNDS ? shots : loops).push_back(h);
    }
  }
};

// Built on the first call and then shared by every benchmark that asks for it. Mixer state and
// bench::soundNow therefore carry over from one benchmark to the next.
MixerBed& Bed() {
  static MixerBed bed;
  return bed;
}

void Place(int i, vec3f_t out) { bench::ScenePlace(i, out); }

void BM_MixerSixtySeconds(benchmark::State& state) {
  MixerBed& bed = Bed();
  const axis3f_t axis = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const vec3f_t listener = {0, 0, 0};
  std::vector<int16_t> raw(2 * 512);
  for (size_t i = 0; i < raw.size(); i++) raw[i] = static_cast<int16_t>(std::sin(i * 0.05) * 8000);
  std::vector<uint8_t> device(4 * 512);
  for (auto _ : state) {
    S_SilenceAllSounds();
    // The clock has already been stepped past 0 when these are first compared, so all the
    // one-shots start in the first frame.
    std::vector<int> restartAt(SOUNDS, 0);
    int played = 0;
    const int frames = OUTPUT_SECONDS * 1000 / FRAME_MSEC;
    for (int f = 0; f < frames; f++) {
      bench::soundNow += FRAME_MSEC;
      for (int i = 0; i < SOUNDS; i++) {
        if (bench::soundNow >= restartAt[static_cast<size_t>(i)]) {
          vec3f_t at;
          Place(i, at);
          S_PlaySound(at, 100 + i, 0, bed.shots[static_cast<size_t>(i)]);
          // 2000 ms is the length of a tone. At 10 ms a frame each one-shot starts again every 200
          // frames, 30 times in the 60 s.
          restartAt[static_cast<size_t>(i)] = bench::soundNow + 2000;
        }
      }
      S_ResetLoopingSounds(0);
      for (int i = 0; i < SOUNDS; i++) {
        vec3f_t at;
        // The offset of 50 puts the loops at places 50 to 145, while the one-shots take 0 to 95.
        Place(i + 50, at);
        const vec3f_t still = {0, 0, 0};
        S_SetLoopingSound(300 + i, at, still, bed.loops[static_cast<size_t>(i)]);
      }
      S_SetListener(0, listener, axis, 0);
      // The device takes this frame's share; the raw streams get as much again.
      const int take = (f + 1) * 22050 * FRAME_MSEC / 1000 - played;
      // A 10 ms frame is 220.5 sample frames, so the running total makes the takes alternate
      // between 220 and 221 and end at exactly 1,323,000 without drift. The largest product, 6000
      // * 22050 * 10, still fits an int.
      played += take;
      S_Mix_AudioCallback(nullptr, device.data(), take * 4);
      // At most 221 stereo frames are read, 442 of the 1024 values in raw.
      for (int s = 1; s <= 2; s++) S_PushRawSamples(s, take, 22050, 2, 2, raw.data(), 0.7f);
      S_RunSoundFrame();
    }
    benchmark::DoNotOptimize(mixerOutput.buffer[0]);
  }
  // kIsRate divides the seconds of sound by the time measured: an iteration that takes 50 ms gives
  // 60 / 0.05 = 1200 times real time.
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * OUTPUT_SECONDS,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixerSixtySeconds)->Unit(benchmark::kMillisecond);

// The painter alone: the same scene painted straight through, 60 s of output in blocks of
// 4096 frames, each sample painted once (no frame-by-frame mixing ahead).
void BM_MixerPaintSixtySeconds(benchmark::State& state) {
  MixerBed& bed = Bed();
  const axis3f_t axis = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const vec3f_t listener = {0, 0, 0};
  std::vector<int16_t> raw(2 * PAINT_BUFFER_FRAMES);
  for (size_t i = 0; i < raw.size(); i++) raw[i] = static_cast<int16_t>(std::sin(i * 0.05) * 8000);
  const int total = OUTPUT_SECONDS * 22050;
  for (auto _ : state) {
    S_SilenceAllSounds();
    // The loop below counts mix_paintedTime up to total, so it has to begin anew here; otherwise a
    // second iteration would find nothing left to paint.
    S_Mix_ResetTimes();
    std::vector<int> restartAt(SOUNDS, 0);
    S_ResetLoopingSounds(1);
    for (int i = 0; i < SOUNDS; i++) {
      vec3f_t at;
      Place(i + 50, at);
      const vec3f_t still = {0, 0, 0};
      // Set once per iteration, because the painting loop never resets the loops.
      S_SetRealLoopingSound(300 + i, at, still, bed.loops[static_cast<size_t>(i)]);
    }
    // Whole blocks are painted, so the end is overshot a little: 323 blocks of 4096 make 1,323,008
    // frames for a total of 1,323,000.
    while (mix_paintedTime < total) {
      bench::soundNow += 100;
      for (int i = 0; i < SOUNDS; i++) {
        // Restarts go by painted frames, not by the clock, and only at block starts. A tone of
        // 44100 frames is thus started again after 11 blocks, or 45056 frames.
        if (mix_paintedTime >= restartAt[static_cast<size_t>(i)]) {
          vec3f_t at;
          Place(i, at);
          S_PlaySound(at, 100 + i, 0, bed.shots[static_cast<size_t>(i)]);
          restartAt[static_cast<size_t>(i)] = mix_paintedTime + SOUND_FRAMES;
        }
      }
      S_SetListener(0, listener, axis, 0);
      S_Mix_ScanChannelStarts();
      // Keeps the play position level with the painted one, so that nothing counts as mixed ahead
      // when the raw streams are pushed.
      soundTime = mix_paintedTime;
      for (int s = 1; s <= 2; s++) S_PushRawSamples(s, PAINT_BUFFER_FRAMES, 22050, 2, 2, raw.data(), 0.7f);
      // The argument is the position to paint up to, not a number of frames.
      S_Mix_PaintChannels(mix_paintedTime + PAINT_BUFFER_FRAMES);
    }
    benchmark::DoNotOptimize(mixerOutput.buffer[0]);
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * OUTPUT_SECONDS,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixerPaintSixtySeconds)->Unit(benchmark::kMillisecond);

// OpenAL Soft mixing the same scene through its loopback device, 22050 Hz stereo 16-bit.
void BM_OpenALSoftLoopbackSixtySeconds(benchmark::State& state) {
  auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  if (!openLoopback || !render) {
    state.SkipWithError("no loopback device");
    return;
  }
  ALCdevice* device = openLoopback(nullptr);
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                               ALC_FREQUENCY, 22050, 0};
  ALCcontext* context = device ? alcCreateContext(device, attributes) : nullptr;
  if (!context) {
    state.SkipWithError("no loopback context");
    return;
  }
  alcMakeContextCurrent(context);
  std::vector<int16_t> tone(SOUND_FRAMES);
  for (size_t i = 0; i < tone.size(); i++) tone[i] = static_cast<int16_t>(std::sin(i * 0.09) * 9000);
  std::vector<int16_t> raw(2 * 512);
  for (size_t i = 0; i < raw.size(); i++) raw[i] = static_cast<int16_t>(std::sin(i * 0.05) * 8000);
  ALuint buffer;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, AL_FORMAT_MONO16, tone.data(), static_cast<ALsizei>(tone.size() * 2), 22050);
  // Sources 0 to 95 are the one-shots, 96 to 191 the loops, and the last two the raw streams.
  ALuint sources[2 * SOUNDS + 2];
  alGenSources(2 * SOUNDS + 2, sources);
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  for (int i = 0; i < 2 * SOUNDS; i++) {
    vec3f_t at;
    // The same places as in the mixer scene: source 96, the first loop, stands at place 50.
    Place(i < SOUNDS ? i : i - SOUNDS + 50, at);
    alSourcei(sources[i], AL_BUFFER, static_cast<ALint>(buffer));
    alSourcei(sources[i], AL_LOOPING, i >= SOUNDS ? AL_TRUE : AL_FALSE);
    // With the clamped inverse model the gain is 120 / (120 + 2 * (d - 120)), and 1 for any d
    // below 120. Place 0, at distance 100, plays at full gain; place 30, at 370, at about 0.19.
    alSourcef(sources[i], AL_REFERENCE_DISTANCE, 120);
    alSourcef(sources[i], AL_ROLLOFF_FACTOR, 2);
    alSource3f(sources[i], AL_POSITION, at[0], at[1], at[2]);
  }
  for (int s = 0; s < 2; s++) {
    alSourcei(sources[2 * SOUNDS + s], AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcef(sources[2 * SOUNDS + s], AL_ROLLOFF_FACTOR, 0);
  }
  std::vector<int16_t> out(2 * 512);
  for (auto _ : state) {
    for (int i = 0; i < 2 * SOUNDS; i++) alSourcePlay(sources[i]);
    int played = 0;
    const int frames = OUTPUT_SECONDS * 1000 / FRAME_MSEC;
    for (int f = 0; f < frames; f++) {
      const int take = (f + 1) * 22050 * FRAME_MSEC / 1000 - played;
      played += take;
      if (f % 200 == 0) {
        for (int i = 0; i < SOUNDS; i++) alSourcePlay(sources[i]);
      }
      for (int s = 0; s < 2; s++) {
        const ALuint source = sources[2 * SOUNDS + s];
        ALint done = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &done);
        // Only processed buffers may be unqueued, and a buffer can be deleted only once it is off
        // the queue.
        while (done-- > 0) {
          ALuint old;
          alSourceUnqueueBuffers(source, 1, &old);
          alDeleteBuffers(1, &old);
        }
        ALuint pushed;
        alGenBuffers(1, &pushed);
        alBufferData(pushed, AL_FORMAT_STEREO16, raw.data(), take * 4, 22050);
        alSourceQueueBuffers(source, 1, &pushed);
        ALint playing = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &playing);
        // A source that has used up its queue stops by itself. Playing it again starts at the head
        // of the queue, which is why the finished buffers are removed first.
        if (playing != AL_PLAYING) alSourcePlay(source);
      }
      // The loopback device mixes only when asked, on this thread, so this call is what moves the
      // sources forward.
      render(device, out.data(), take);
    }
    // Stopping marks all queued buffers as processed, so the next iteration, or the clean-up after
    // the loop, can unqueue them.
    for (ALuint s : sources) alSourceStop(s);
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * OUTPUT_SECONDS,
                                                    benchmark::Counter::kIsRate);
  for (int s = 0; s < 2; s++) {
    ALint queued = 0;
    alGetSourcei(sources[2 * SOUNDS + s], AL_BUFFERS_QUEUED, &queued);
    while (queued-- > 0) {
      ALuint old;
      alSourceUnqueueBuffers(sources[2 * SOUNDS + s], 1, &old);
      alDeleteBuffers(1, &old);
    }
  }
  // Sources go before the tone buffer, which cannot be deleted while attached to one; the context
  // is released and destroyed before its device is closed.
  alDeleteSources(2 * SOUNDS + 2, sources);
  alDeleteBuffers(1, &buffer);
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
}
BENCHMARK(BM_OpenALSoftLoopbackSixtySeconds)->Unit(benchmark::kMillisecond);

// A 44100 Hz stereo file of 20 s loaded into a chain at 22050 Hz, again and again.
void BM_SoundLoading(benchmark::State& state) {
  MixerBed& bed = Bed();
  const std::string name = bed.dir.Path() + "/base/basekv/sound/long.wav";
  if (!std::filesystem::exists(name) &&
      std::system(("sox -r 44100 -n -b 16 -c 2 '" + name + "' synth 20 sine 440").c_str()) != 0) {
    abort();
  }
  const soundhandle_t h = S_RegisterSfx("sound/long.wav", 0);
  const int64_t bytes = static_cast<int64_t>(std::filesystem::file_size(name));
  for (auto _ : state) {
    // Dropping the chain first makes every round a full load from the file into an empty slot.
    S_Mix_FreeSamples(&mix_sfx[h]);
    benchmark::DoNotOptimize(S_Mix_LoadSoundData(&mix_sfx[h]));
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_SoundLoading)->Unit(benchmark::kMillisecond);

// Resampling alone, from PCM in memory: 20 s of 44100 Hz stereo to 22050 Hz.
void BM_Resampling(benchmark::State& state) {
  MixerBed& bed = Bed();
  const int frames = 20 * 44100;
  std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
  // The cast wraps the ramp about every 2114 values, giving a sawtooth over the full 16-bit range.
  for (size_t i = 0; i < pcm.size(); i++) pcm[i] = static_cast<int16_t>(i * 31);
  // Borrows the first one-shot's slot and leaves this PCM in it, so benchmarks that play bed.shots
  // belong before this one.
  sfx_t& sfx = mix_sfx[bed.shots[0]];
  for (auto _ : state) {
    S_Mix_FreeSamples(&sfx);
    // The resampler takes no length argument; the number of source frames reaches it through
    // sampleCount, set anew each round.
    sfx.sampleCount = frames;
    S_Mix_ResampleIntoBuffers(&sfx, 44100, 2, 2, reinterpret_cast<const uint8_t*>(pcm.data()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pcm.size() * 2));
}
BENCHMARK(BM_Resampling)->Unit(benchmark::kMillisecond);

}  // namespace
