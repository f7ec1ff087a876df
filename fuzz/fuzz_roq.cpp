// The RoQ player and decoder on arbitrary film files: every chunk header, frame size, VQ
// read and motion copy must stay inside the chunk buffer and the frame memory, whatever the
// file says, and every film must end within a bounded number of advances.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/cl_cin_local.h"
#include "client/cl_cinematic.h"
#include "client/cl_local.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "fuzz_support.h"

namespace {

int filmClock;
int FuzzClock() { return filmClock; }
std::string filmPath;

void StartOnce() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  test::StartHunk(true);
  test::DiscardPrints();
  char pattern[] = "/tmp/tazu-fuzz-roq-XXXXXX";
  const std::string root = mkdtemp(pattern);
  std::filesystem::create_directories(root + "/base/basekv/video");
  std::filesystem::create_directories(root + "/home");
  FILE* cfg = fopen((root + "/base/basekv/default.cfg").c_str(), "wb");
  fputs("// defaults\n", cfg);
  fclose(cfg);
  filmPath = root + "/base/basekv/video/f.roq";
  FILE* film = fopen(filmPath.c_str(), "wb");
  fclose(film);
  Cvar_Get("fs_basepath", "", 0);
  Cvar_Get("fs_homepath", "", 0);
  Cvar_Get("fs_game", "", 0);
  Cvar_Get("com_standalone", "1", 0);
  Cvar_SetForced("fs_basepath", (root + "/base").c_str());
  Cvar_SetForced("fs_homepath", (root + "/home").c_str());
  Cvar_SetForced("com_standalone", "1");
  Cvar_Get("r_inGameVideo", "1", 0);
  FS_Startup(BASEGAME);
  CIN_SetFilmClock(FuzzClock);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartOnce();
  FILE* film = fopen(filmPath.c_str(), "wb");
  fwrite(data, 1, size, film);
  fclose(film);
  const int flags = size ? (data[size / 2] & (CINF_LOOP | CINF_HOLD | CINF_SILENT | CINF_SHADER)) : 0;
  const int handle = SCR_PlayCinematic("f.roq", 0, 0, 640, 480, flags);
  if (handle >= 0) {
    for (int step = 0; step < 64; step++) {
      filmClock += 34;
      const int status = CIN_AdvanceFrame(handle);
      int w = 0, h = 0;
      if (CIN_FrameOf(handle, &w, &h)) {
        fuzz::Check(w > 0 && h > 0 && w <= ROQ_MAX_SIZE && h <= ROQ_MAX_SIZE);
      }
      if (status == CINSTATE_END) {
        break;
      }
    }
    CIN_StopCinematic(handle);
  }
  CIN_StopAllCinematics();
  return 0;
}
