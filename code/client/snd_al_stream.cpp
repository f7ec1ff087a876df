// The OpenAL backend's raw streams, each one buffer queued per push on a locked source, and
// its background music: four buffers in rotation on a locked source, refilled from the intro
// file and then, for ever, from the loop file.
#include <cstring>

#include "client/snd_al_local.h"
#include "client/snd_codec.h"
#include "common/cvar.h"
#include "common/lib/text.h"
#include "common/print.h"

// Raw streams and music follow separate paths over sources taken from the shared al_sources table.
// A push opens a stream's source if it has none and queues a buffer, but playback starts only in
// S_AL_UpdateStream, which also drops played buffers and gives the source back once the queue is
// empty. Music starts at once in S_AL_PlayBackgroundTrack, and S_AL_UpdateMusic then has to run
// often enough to refill buffers before the queue runs out. FillMusicBuffer may end the track
// itself, so its callers test musicPlaying after each fill.
alrawstream_t al_streams[SND_MAX_RAW_STREAMS];

namespace {

// Index into al_sources, or -1 while the music holds no source.
int musicSourceIndex = -1;
ALuint musicSource;
ALuint musicBuffers[AL_MUSIC_BUFFERS];
// While this is open it is read before loopStream; null once the intro has ended or when there is
// none.
soundstream_t* introStream;
soundstream_t* loopStream;
// Kept because the loop file is opened again by name each time it ends; holds the intro's name
// when no loop was given.
char musicLoopName[MAX_YPATH];
bool musicPlaying;
uint8_t decodeBuffer[AL_MUSIC_BUFFER_BYTES];
const uint8_t silentSample[2] = {0, 0};
const vec3f_t origin0 = {0, 0, 0};

// A source that plays what it is given as it is: no placement, no distance.
void MakeStreamSource(ALuint source) {
  alSourcefv(source, AL_POSITION, origin0);
  alSourcefv(source, AL_VELOCITY, origin0);
  alSourcefv(source, AL_DIRECTION, origin0);
  alSourcef(source, AL_ROLLOFF_FACTOR, 0.0f);
  // Positions now count from the listener, so the zero origin is the listener itself, wherever it
  // moves.
  alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
}

// Unqueues and deletes the buffers the source has played.
void DropProcessedBuffers(ALuint source) {
  ALint processed = 0;
  alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
  // Only as many buffers as were counted are taken, since OpenAL refuses to unqueue one that is
  // still to be played.
  while (processed-- > 0) {
    ALuint buffer = 0;
    alSourceUnqueueBuffers(source, 1, &buffer);
    alDeleteBuffers(1, &buffer);
  }
}

void CloseMusicStreams() {
  if (introStream) {
    Snd_CloseStream(introStream);
    introStream = nullptr;
  }
  if (loopStream) {
    Snd_CloseStream(loopStream);
    loopStream = nullptr;
  }
}

void ReleaseMusicSource() {
  if (musicSourceIndex >= 0) {
    al_sources[musicSourceIndex].lockedForStream = 0;
  }
  musicSourceIndex = -1;
  musicSource = 0;
}

// Decodes the next piece of music into one buffer that is not queued at the time. On failure the
// whole track ends and this buffer is deleted with the others, so the caller must not queue it.
void FillMusicBuffer(ALuint buffer) {
  soundstream_t* current = introStream ? introStream : loopStream;
  if (!current) {
    return;
  }
  int got = Snd_ReadStream(current, AL_MUSIC_BUFFER_BYTES, decodeBuffer);
  // Zero bytes means the file is finished: an intro gives way to the loop stream opened at the
  // start, while a loop is closed and opened afresh. The read is tried once more, and if that
  // yields nothing either, silence is queued.
  if (got == 0) {
    Snd_CloseStream(current);
    if (current == introStream) {
      introStream = nullptr;
    } else {
      loopStream = Snd_OpenStream(musicLoopName);
    }
    current = introStream ? introStream : loopStream;
    if (!current) {
      S_AL_EndBackgroundTrack();
      return;
    }
    got = Snd_ReadStream(current, AL_MUSIC_BUFFER_BYTES, decodeBuffer);
  }
  // Clears any older error, so that the one read after the upload belongs to the upload.
  alGetError();
  if (got > 0) {
    alBufferData(buffer, S_AL_BufferFormat(current->info.width, current->info.channels), decodeBuffer, got,
                 current->info.rate);
  } else {
    // A single silent 16-bit sample keeps the buffer valid and in rotation.
    alBufferData(buffer, AL_FORMAT_MONO16, silentSample, sizeof(silentSample), 22050);
  }
  const ALenum error = alGetError();
  if (error != AL_NO_ERROR) {
    S_AL_EndBackgroundTrack();
    Com_Print("^1ERROR: while buffering data for music stream - %s\n", S_AL_ErrorText(error));
  }
}

}  // namespace

// Only resets the records, with -1 for no source; it stops no source and deletes no buffer.
void S_AL_ResetStreams() {
  for (alrawstream_t& s : al_streams) {
    s = alrawstream_t{-1, 0, 0};
  }
}

void S_AL_OpenStreamSource(int stream) {
  const int index = S_AL_AllocSource(ALPRI_STREAM);
  al_streams[stream].sourceIndex = index;
  if (index < 0) {
    return;
  }
  alsource_t& s = al_sources[index];
  s.lockedForStream = 1;
  al_streams[stream].alSource = s.alSource;
  // A source holding a plain buffer cannot take queued ones, so it is detached first. Looping must
  // be off too, because a looping source never reports its buffers as processed.
  alSourcei(s.alSource, AL_BUFFER, 0);
  alSourcei(s.alSource, AL_LOOPING, AL_FALSE);
  MakeStreamSource(s.alSource);
}

// Leaves the playing flag alone: both callers have already set it to 0, so that a reopened stream
// is started again.
void S_AL_CloseStreamSource(int stream) {
  alrawstream_t& s = al_streams[stream];
  if (s.sourceIndex >= 0) {
    // A stopped source has played all it holds: its buffers go with it.
    DropProcessedBuffers(s.alSource);
    al_sources[s.sourceIndex].lockedForStream = 0;
  }
  s.sourceIndex = -1;
  s.alSource = 0;
}

void S_AL_StopStream(int stream) {
  alrawstream_t& s = al_streams[stream];
  if (s.sourceIndex < 0) {
    return;
  }
  s.playing = 0;
  // Must come before the close: on a source still playing, only the finished buffers count as
  // processed, and the rest would stay queued.
  alSourceStop(s.alSource);
  S_AL_CloseStreamSource(stream);
}

void S_AL_PushRawSamples(int stream, int samples, int rate, int width, int channels, const void* data, float volume) {
  // The cast turns a negative number into a huge one, so a single comparison covers both ends of
  // the range.
  if (static_cast<unsigned>(stream) >= SND_MAX_RAW_STREAMS) {
    return;
  }
  if (samples <= 0 || rate <= 0 || !data || (width != 1 && width != 2) || (channels != 1 && channels != 2)) {
    return;
  }
  alrawstream_t& s = al_streams[stream];
  if (s.sourceIndex < 0) {
    S_AL_OpenStreamSource(stream);
  }
  if (s.sourceIndex < 0) {
    Com_Print("^1ERROR: Can't allocate streaming streamSource\n");
    return;
  }
  alGetError();
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  // samples counts frames: 1024 of them in 16-bit stereo make 1024 * 2 * 2 = 4096 bytes.
  alBufferData(buffer, S_AL_BufferFormat(width, channels), data, samples * width * channels, rate);
  if (alGetError() != AL_NO_ERROR) {
    alDeleteBuffers(1, &buffer);
    return;
  }
  alSourceQueueBuffers(s.alSource, 1, &buffer);
  // Gain belongs to the source, so the latest push also sets the volume of buffers still waiting.
  alSourcef(s.alSource, AL_GAIN, s_volume->valueFloat * volume * s_alGain->valueFloat);
}

void S_AL_UpdateStream(int stream) {
  alrawstream_t& s = al_streams[stream];
  if (s.sourceIndex < 0) {
    return;
  }
  DropProcessedBuffers(s.alSource);
  ALint state = AL_STOPPED;
  ALint queued = 0;
  alGetSourcei(s.alSource, AL_SOURCE_STATE, &state);
  alGetSourcei(s.alSource, AL_BUFFERS_QUEUED, &queued);
  // Either everything has been played and the source goes back, or buffers arrived after it ran
  // dry, and clearing the flag lets the play call below restart it.
  if (state == AL_STOPPED) {
    s.playing = 0;
    if (queued == 0) {
      S_AL_CloseStreamSource(stream);
      return;
    }
  }
  if (!s.playing && queued > 0) {
    alSourcePlay(s.alSource);
    s.playing = 1;
  }
}

void S_AL_PlayBackgroundTrack(const char* intro, const char* loop) {
  S_AL_EndBackgroundTrack();
  const bool hasIntro = intro && intro[0];
  const bool hasLoop = loop && loop[0];
  if (!hasIntro && !hasLoop) {
    return;
  }
  const int index = S_AL_AllocSource(ALPRI_STREAM);
  if (index < 0) {
    return;
  }
  musicSourceIndex = index;
  musicSource = al_sources[index].alSource;
  al_sources[index].lockedForStream = 1;
  MakeStreamSource(musicSource);

  // Intro "a" with loop "a", or with no loop, opens one stream that repeats "a". Intro "a" with
  // loop "b" opens both.
  bool same = true;
  if (hasLoop) {
    same = hasIntro && !strcmp(intro, loop);
    Y_strncpyz(musicLoopName, loop, sizeof(musicLoopName));
  } else {
    Y_strncpyz(musicLoopName, intro, sizeof(musicLoopName));
  }
  introStream = hasIntro && !same ? Snd_OpenStream(intro) : nullptr;
  loopStream = Snd_OpenStream(musicLoopName);
  // Cleaned up by hand, since S_AL_EndBackgroundTrack does nothing until musicPlaying is set.
  if (!loopStream) {
    CloseMusicStreams();
    ReleaseMusicSource();
    return;
  }

  alGenBuffers(AL_MUSIC_BUFFERS, musicBuffers);
  musicPlaying = true;  // from here on the track's end releases the buffers too
  for (ALuint buffer : musicBuffers) {
    FillMusicBuffer(buffer);
    if (!musicPlaying) {
      return;
    }
  }
  alSourceQueueBuffers(musicSource, AL_MUSIC_BUFFERS, musicBuffers);
  alSourcef(musicSource, AL_GAIN, s_musicvolume->valueFloat * s_alGain->valueFloat);
  alSourcePlay(musicSource);
}

// The order matters: a playing source refuses to have its queue detached, and OpenAL refuses to
// delete buffers still attached to a source. A buffer that S_AL_UpdateMusic has just unqueued is
// still listed in musicBuffers, so it is deleted too.
void S_AL_EndBackgroundTrack() {
  if (!musicPlaying) {
    return;
  }
  alSourceStop(musicSource);
  alSourcei(musicSource, AL_BUFFER, 0);
  alDeleteBuffers(AL_MUSIC_BUFFERS, musicBuffers);
  memset(musicBuffers, 0, sizeof(musicBuffers));
  ReleaseMusicSource();
  CloseMusicStreams();
  musicPlaying = false;
}

void S_AL_UpdateMusic() {
  if (!musicPlaying) {
    return;
  }
  ALint processed = 0;
  alGetSourcei(musicSource, AL_BUFFERS_PROCESSED, &processed);
  while (processed-- > 0) {
    ALuint buffer = 0;
    alSourceUnqueueBuffers(musicSource, 1, &buffer);
    FillMusicBuffer(buffer);
    if (!musicPlaying) {
      return;
    }
    alSourceQueueBuffers(musicSource, 1, &buffer);
  }
  ALint state = AL_STOPPED;
  ALint queued = 0;
  alGetSourcei(musicSource, AL_SOURCE_STATE, &state);
  alGetSourcei(musicSource, AL_BUFFERS_QUEUED, &queued);
  // If all buffers ran out between two updates the source has stopped, and queueing refilled ones
  // does not start it again.
  if (state == AL_STOPPED && queued > 0) {
    Com_DevPrint("^3Restarted OpenAL music\n");
    alSourcePlay(musicSource);
  }
  alSourcef(musicSource, AL_GAIN, s_musicvolume->valueFloat * s_alGain->valueFloat);
}

bool S_AL_MusicPlaying() { return musicPlaying; }
int S_AL_MusicSourceIndex() { return musicSourceIndex; }
