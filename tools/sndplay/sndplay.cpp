// sndplay: plays sounds through the sound system's front end without the rest of the client,
// so that what a backend really puts out can be captured and measured.
//
//   sndplay [+command args]...
//
// The command line splits at '+' into lines, as the engine's does. The "set" lines run first;
// then the filesystem starts (fs_basepath, fs_homepath, fs_game), the sound system starts and
// registration begins, and the other lines run in order. Besides every console command
// (play, music, s_info, s_list, s_stop, set, ...) there are:
//   run <msec>                                 client frames for that long, in real time
//   startsound <file> <entity> <channel> [x y z]   a sound at a place, or following its entity
//   loop <entity> <file> <x> <y> <z> [vx vy vz]    an entity's loop, set every frame until "unloop"
//   realloop <entity> <file> <x> <y> <z>           the same without doppler
//   unloop <entity>
//   entity <entity> <x> <y> <z>                    where an entity is
//   listener <entity> <x> <y> <z> [yaw]            where the listener is and which way it faces
//   localclient <number>                           the local client's player number
//   rawtone <stream> <hz> <peak> <msec> [rate] [channels]   pushes a 16-bit tone on a raw stream
//   quit                                           stops here
// Each frame does what a client frame does for sound: reset the loops, set this frame's, place
// the listener and run the sound frame.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/snd_api.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "common/memory/hunk.h"
#include "common/memory/zone.h"
#include "common/print.h"
#include "script_lines.h"
#include "sys/sys.h"

namespace {

struct harnessloop_t {
  int entity;
  soundhandle_t sfx;
  vec3f_t origin;
  vec3f_t velocity;
  bool real;
};

std::vector<harnessloop_t> loops;
int listenerEntity;
vec3f_t listenerOrigin;
axis3f_t listenerAxis = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
bool quitting;

float ArgFloat(int i, float fallback = 0.0f) {
  return i < Cmd_ArgumentCount() ? static_cast<float>(atof(Cmd_Argument(i))) : fallback;
}

void Frame() {
  S_ResetLoopingSounds(0);
  for (const harnessloop_t& loop : loops) {
    if (loop.real) {
      S_SetRealLoopingSound(loop.entity, loop.origin, loop.velocity, loop.sfx);
    } else {
      S_SetLoopingSound(loop.entity, loop.origin, loop.velocity, loop.sfx);
    }
  }
  S_SetListener(listenerEntity, listenerOrigin, listenerAxis, 0);
  S_RunSoundFrame();
}

void RunCommand() {
  const int until = Sys_ClockMsec() + static_cast<int>(ArgFloat(1));
  do {
    Frame();
    Sys_Sleep(5);
  } while (Sys_ClockMsec() < until);
}

void StartSoundCommand() {
  if (Cmd_ArgumentCount() < 4) {
    Com_Print("startsound <file> <entity> <channel> [x y z]\n");
    return;
  }
  const soundhandle_t sfx = S_RegisterSfx(Cmd_Argument(1), 0);
  const vec3f_t origin = {ArgFloat(4), ArgFloat(5), ArgFloat(6)};
  S_PlaySound(Cmd_ArgumentCount() >= 7 ? origin : nullptr, atoi(Cmd_Argument(2)), atoi(Cmd_Argument(3)), sfx);
}

void AddLoop(bool real) {
  if (Cmd_ArgumentCount() < 6) {
    Com_Print(real ? "realloop <entity> <file> <x> <y> <z>\n" : "loop <entity> <file> <x> <y> <z> [vx vy vz]\n");
    return;
  }
  harnessloop_t loop = {atoi(Cmd_Argument(1)), S_RegisterSfx(Cmd_Argument(2), 0),
                        {ArgFloat(3), ArgFloat(4), ArgFloat(5)}, {ArgFloat(6), ArgFloat(7), ArgFloat(8)}, real};
  if (real) loop.velocity[0] = loop.velocity[1] = loop.velocity[2] = 0.0f;
  S_SetEntityOrigin(loop.entity, loop.origin);
  loops.push_back(loop);
}

void LoopCommand() { AddLoop(false); }
void RealLoopCommand() { AddLoop(true); }

void UnloopCommand() {
  const int entity = atoi(Cmd_Argument(1));
  for (size_t i = 0; i < loops.size();) {
    if (loops[i].entity == entity) {
      loops.erase(loops.begin() + static_cast<long>(i));
    } else {
      i++;
    }
  }
  S_EndLoopingSound(entity);
}

void EntityCommand() {
  const vec3f_t origin = {ArgFloat(2), ArgFloat(3), ArgFloat(4)};
  S_SetEntityOrigin(atoi(Cmd_Argument(1)), origin);
}

void ListenerCommand() {
  listenerEntity = atoi(Cmd_Argument(1));
  listenerOrigin[0] = ArgFloat(2);
  listenerOrigin[1] = ArgFloat(3);
  listenerOrigin[2] = ArgFloat(4);
  const float yaw = ArgFloat(5) * static_cast<float>(M_PI) / 180.0f;
  const axis3f_t axis = {{std::cos(yaw), std::sin(yaw), 0}, {-std::sin(yaw), std::cos(yaw), 0}, {0, 0, 1}};
  memcpy(listenerAxis, axis, sizeof(axis));
}

void LocalClientCommand() { S_SetLocalClientNum(atoi(Cmd_Argument(1))); }

void RawToneCommand() {
  if (Cmd_ArgumentCount() < 5) {
    Com_Print("rawtone <stream> <hz> <peak> <msec> [rate] [channels]\n");
    return;
  }
  const int rate = static_cast<int>(ArgFloat(5, 22050));
  const int channels = static_cast<int>(ArgFloat(6, 2));
  const int frames = static_cast<int>(ArgFloat(4) * static_cast<float>(rate) / 1000.0f);
  if (rate <= 0 || frames <= 0 || (channels != 1 && channels != 2)) {
    return;
  }
  std::vector<int16_t> pcm(static_cast<size_t>(frames * channels));
  for (int i = 0; i < frames; i++) {
    const double s = ArgFloat(3) * std::sin(2 * M_PI * ArgFloat(2) * i / rate);
    for (int c = 0; c < channels; c++) pcm[static_cast<size_t>(i * channels + c)] = static_cast<int16_t>(std::lround(s));
  }
  S_PushRawSamples(static_cast<int>(ArgFloat(1)), frames, rate, 2, channels, pcm.data(), 1.0f);
}

void QuitCommand() { quitting = true; }

void StartEngineCore() {
  Z_StartSmallZone();
  Cvar_Setup();
  Cbuf_Setup();
  Z_StartMainZone();
  Cmd_RegisterBuiltins();
}

void AddHarnessCommands() {
  Cmd_AddCommand("run", RunCommand);
  Cmd_AddCommand("startsound", StartSoundCommand);
  Cmd_AddCommand("loop", LoopCommand);
  Cmd_AddCommand("realloop", RealLoopCommand);
  Cmd_AddCommand("unloop", UnloopCommand);
  Cmd_AddCommand("entity", EntityCommand);
  Cmd_AddCommand("listener", ListenerCommand);
  Cmd_AddCommand("localclient", LocalClientCommand);
  Cmd_AddCommand("rawtone", RawToneCommand);
  Cmd_AddCommand("quit", QuitCommand);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> lines = tools::ScriptLines(argc, argv);
  StartEngineCore();
  for (const std::string& line : lines) {
    if (tools::IsSetLine(line)) Cmd_ExecuteLine(line.c_str());
  }
  Cvar_Get("com_standalone", "1", CVF_WRITE_PROTECTED);
  com_dedicated = Cvar_Get("dedicated", "0", CVF_LATCHED);
  Hunk_Start();
  FS_Startup(BASEGAME);
  AddHarnessCommands();

  Com_WithRecoveryPoint([] {
    S_InitSoundSystem();
    S_PrepareRegistration();
  });
  for (const std::string& line : lines) {
    if (quitting) break;
    if (tools::IsSetLine(line)) continue;
    Com_WithRecoveryPoint([&] { Cmd_ExecuteLine(line.c_str()); });
  }
  S_ShutdownSoundSystem();
  FS_Unmount();
  return 0;
}
