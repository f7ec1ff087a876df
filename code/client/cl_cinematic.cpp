// The cinematic player: 16 film handles sharing one RoQ decoder, the film clock at 30
// frames a second, the chunk reader with its end, hold and loop rules, drawing (with the
// 512-to-256 reduction) and surface uploads, the full-screen film and the "cinematic"
// command. Every handle from outside is checked against 0-15 and against being in use, and
// every chunk header against the chunk buffer.
#include <cstring>

#include "client/cl_cin_local.h"
#include "client/cl_console.h"
#include "client/cl_local.h"
#include "client/cl_screen.h"
#include "client/snd_api.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "common/memory/hunk.h"
#include "common/print.h"
#include "shared/ui_api.h"

cinhandle_t cinHandles[MAX_CINEMATICS];

namespace {

constexpr int MAX_CHUNK_DATA = 65536;
constexpr int FILE_HEADER_BYTES = 16;

uint8_t chunkBuffer[ROQ_CHUNK_BUFFER];
int currentHandle = -1;
int lastDecodedHandle = -1;
int screenFilm = -1;
int (*filmClock)();

bool InUse(int handle) { return handle >= 0 && handle < MAX_CINEMATICS && cinHandles[handle].path[0]; }

int Read16(const uint8_t* p) { return p[0] | p[1] << 8; }

void FreeHandle(int handle) {
  cinhandle_t& film = cinHandles[handle];
  if (film.file) {
    FS_CloseHandle(film.file);
  }
  film = cinhandle_t{};
}

// A chunk header: identifier, 24-bit size and argument. False (the film ends) when it
// announces more than the chunk buffer holds, or is the file identifier again.
bool TakeHeader(cinhandle_t* film, const uint8_t* header) {
  const int id = Read16(header);
  const int size = header[2] | header[3] << 8 | header[4] << 16;
  if (size > MAX_CHUNK_DATA || id == ROQ_FILE_ID) {
    Com_DevPrint("roq_size>65536||roq_id==0x1084\n");
    return false;
  }
  film->chunkId = id;
  film->chunkSize = size;
  film->chunkArg = Read16(header + 6);
  return true;
}

// The 16 file-header bytes, the first chunk's header among them.
bool ReadFileHeader(cinhandle_t* film) {
  uint8_t header[FILE_HEADER_BYTES];
  if (FS_Read(header, FILE_HEADER_BYTES, film->file) != FILE_HEADER_BYTES || Read16(header) != ROQ_FILE_ID) {
    Com_DevPrint("trFMV::play(), invalid RoQ ID\n");
    return false;
  }
  film->fileFrameRate = Read16(header + 6);
  film->startTime = film->lastTime = CIN_FilmClock();
  film->bytesPlayed = 24;
  film->framesDecoded = -1;
  film->inMemoryCount = 0;
  return TakeHeader(film, header + 8);
}

void RestartFilm(int handle) {
  cinhandle_t& film = cinHandles[handle];
  if (film.file) {
    FS_CloseHandle(film.file);
    film.file = 0;
  }
  if (FS_FOpenFileRead(film.path, &film.file, true) <= 0 || !ReadFileHeader(&film)) {
    film.status = CINSTATE_END;
    return;
  }
  film.status = CINSTATE_LOOPED;
}

void FinishFilm(int handle) {
  cinhandle_t& film = cinHandles[handle];
  if (film.framesDecoded < 0 || film.status == CINSTATE_IDLE) {
    return;
  }
  Com_DevPrint("finished cinematic\n");
  film.status = CINSTATE_IDLE;
  if (film.file) {
    FS_CloseHandle(film.file);
    film.file = 0;
  }
  if (film.system) {
    cls.state = CLST_DISCONNECTED;
    const char* next = Cvar_ReadString("nextmap");
    if (next[0]) {
      Cbuf_ExecuteText(EXEC_LATER, next);
      Cbuf_ExecuteText(EXEC_LATER, "\n");
      Cvar_SetForced("nextmap", "");
    }
    screenFilm = -1;
  }
  FreeHandle(handle);
  currentHandle = -1;
}

// At the end of the file: held films go idle, looping ones start over, others end.
bool AtEnd(int handle) {
  cinhandle_t& film = cinHandles[handle];
  if (film.bytesPlayed < film.fileSize) {
    return false;
  }
  if (film.hold) {
    film.status = CINSTATE_IDLE;
  } else if (film.looping) {
    RestartFilm(handle);
  } else {
    film.status = CINSTATE_END;
  }
  return true;
}

// One chunk from the file (with the header after it), or a run of chunks held in memory.
// Returns true when an info chunk moved the start time.
bool ReadChunks(int handle) {
  cinhandle_t& film = cinHandles[handle];
  const int wanted = film.chunkSize + 8;
  const int got = FS_Read(chunkBuffer, wanted, film.file);
  if (got < film.chunkSize) {
    Com_DevPrint("RoQ file %s is cut short\n", film.path);
    film.status = CINSTATE_END;
    return false;
  }
  if (got < wanted) {
    memset(chunkBuffer + got, 0, static_cast<size_t>(wanted - got));  // no header after the last chunk
  }
  // The count of bytes played runs one chunk ahead, so it reaches the file size as the last
  // chunk is read: the end is taken after that chunk is processed, not before, or the last
  // chunk of every film (its last sound or picture) would be lost.
  bool moved = false;
  int at = 0;
  for (;;) {
    moved = CIN_ProcessChunk(&film, chunkBuffer + at, film.chunkSize) || moved;
    if (AtEnd(handle)) {
      return moved;
    }
    const int header = at + film.chunkSize;
    if (header + 8 > wanted || !TakeHeader(&film, chunkBuffer + header)) {
      film.status = CINSTATE_END;
      if (film.looping) {
        RestartFilm(handle);
      }
      return moved;
    }
    if (film.inMemoryCount && film.status != CINSTATE_END) {
      film.inMemoryCount--;
      at = header + 8;
      if (at + film.chunkSize > wanted) {
        film.status = CINSTATE_END;
        return moved;
      }
      continue;
    }
    film.bytesPlayed += film.chunkSize + 8;
    return moved;
  }
}

int FrameDue(const cinhandle_t& film) {
  const int elapsed = Com_ClockDelta(CIN_FilmClock(), film.startTime);
  return static_cast<int>(static_cast<double>(elapsed) * 3 / 100);
}

// Every (width / 256)-th pixel of every (height / 256)-th row, or the average of 2x2 or
// 2x1 blocks for the sizes that halve exactly.
void ReduceTo256(const cinhandle_t& film, uint8_t* out) {
  const uint8_t* in = film.currentFrame;
  const int xStep = film.frameWidth / 256;
  const int yStep = film.frameHeight / 256;
  const int line = film.lineBytes;
  for (int y = 0; y < 256; y++) {
    for (int x = 0; x < 256; x++) {
      uint8_t* o = out + (y * 256 + x) * 4;
      if (film.frameWidth == 512 && film.frameHeight == 512) {
        const uint8_t* p = in + 2 * y * line + 2 * x * 4;
        for (int c = 0; c < 4; c++) {
          o[c] = static_cast<uint8_t>((p[c] + p[4 + c] + p[line + c] + p[line + 4 + c]) >> 2);
        }
      } else if (xStep == 2 && yStep == 1) {
        const uint8_t* p = in + y * line + 2 * x * 4;
        for (int c = 0; c < 4; c++) {
          o[c] = static_cast<uint8_t>((p[c] + p[4 + c]) >> 1);
        }
      } else {
        memcpy(o, in + y * yStep * line + x * xStep * 4, 4);
      }
    }
  }
}

}  // namespace

int CIN_FilmClock() {
  if (filmClock) {
    return filmClock();
  }
  // The renderer's clock is already scaled by timescale; films scale it once more.
  return static_cast<int>(static_cast<float>(CL_MillisecondsScaled()) * Cvar_ReadFloat("timescale"));
}

void CIN_SetFilmClock(int (*clock)()) { filmClock = clock; }

int SCR_PlayCinematic(const char* name, int x, int y, int width, int height, int flags) {
  if (!name || !name[0]) {
    return -1;
  }
  char path[256];
  if (strchr(name, '/') || strchr(name, '\\')) {
    Y_strncpyz(path, name, sizeof(path));
  } else {
    snprintf(path, sizeof(path), "video/%s", name);
  }
  if (!(flags & CINF_SYSTEM)) {
    for (int i = 0; i < MAX_CINEMATICS; i++) {
      if (cinHandles[i].path[0] && !strcmp(cinHandles[i].path, path)) {
        return i;
      }
    }
  }
  Com_DevPrint("SCR_PlayCinematic( %s )\n", name);
  CIN_PrepareDecoder();
  int handle = 0;
  while (handle < MAX_CINEMATICS && cinHandles[handle].path[0]) {
    handle++;
  }
  if (handle == MAX_CINEMATICS) {
    Com_RaiseError(ERRC_DROP, "CIN_HandleForVideo: none free");
  }
  currentHandle = lastDecodedHandle = handle;
  cinhandle_t& film = cinHandles[handle];
  film = cinhandle_t{};
  Y_strncpyz(film.path, path, sizeof(film.path));

  film.fileSize = FS_FOpenFileRead(film.path, &film.file, true);
  if (film.fileSize <= 0 || !film.file) {
    Com_DevPrint("play(%s), ROQSize<=0\n", name);
    FreeHandle(handle);
    currentHandle = -1;
    return -1;
  }
  film.x = x;
  film.y = y;
  film.width = width;
  film.height = height;
  film.dirty = true;
  film.looping = flags & CINF_LOOP;
  film.frameWidth = film.frameHeight = ROQ_MAX_SIZE;
  film.hold = flags & CINF_HOLD;
  film.system = flags & CINF_SYSTEM;
  film.silent = flags & CINF_SILENT;
  film.shader = flags & CINF_SHADER;
  film.wallPlays = 1;
  if (film.system) {
    CL_UISetActiveMenu(UI_MENU_NONE);
  } else {
    film.wallPlays = Cvar_ReadInteger("r_inGameVideo");
  }
  // A damaged first header would overflow the chunk buffer at the first read.
  if (!ReadFileHeader(&film)) {
    FreeHandle(handle);
    currentHandle = -1;
    return -1;
  }
  film.status = CINSTATE_PLAYING;
  Com_DevPrint("trFMV::play(), playing %s\n", name);
  if (film.system) {
    cls.state = CLST_CINEMATIC;
  }
  CON_ForceClosed();
  rawStreamEnd[0] = soundTime;
  return handle;
}

int CIN_AdvanceFrame(int handle) {
  if (!InUse(handle) || cinHandles[handle].status == CINSTATE_END) {
    return CINSTATE_END;
  }
  if (handle != lastDecodedHandle) {
    // One decoder for all films: the one decoded now starts over.
    currentHandle = lastDecodedHandle = handle;
    CIN_PrepareDecoder();
    RestartFilm(handle);
  }
  cinhandle_t& film = cinHandles[handle];
  if (film.wallPlays < -1) {
    return film.status;
  }
  if (film.system && cls.state != CLST_CINEMATIC) {
    return film.status;
  }
  if (film.status == CINSTATE_IDLE) {
    return CINSTATE_IDLE;
  }
  const int now = CIN_FilmClock();
  if (film.shader) {
    const int gap = Com_ClockDelta(now, film.lastTime);
    if (gap > 100 || gap < -100) {
      film.startTime = Com_ClockAdd(film.startTime, gap);  // a pause is skipped, not caught up
    }
  }
  film.frameDue = FrameDue(film);
  while (film.frameDue != film.framesDecoded && film.status == CINSTATE_PLAYING) {
    if (ReadChunks(handle)) {
      film.frameDue = FrameDue(film);
    }
  }
  film.lastTime = now;
  if (film.status == CINSTATE_LOOPED) {
    film.status = CINSTATE_PLAYING;
  } else if (film.status == CINSTATE_END) {
    if (film.looping) {
      RestartFilm(handle);
      if (film.status != CINSTATE_END) {
        return film.status;
      }
    }
    FinishFilm(handle);
    // A film that ended before its first frame (a damaged header or info chunk, or a file
    // gone bad on restart) is not finished by the rules above, yet must give its handle back,
    // or every such film would hold one of the 16 for good.
    if (InUse(handle)) {
      FreeHandle(handle);
      currentHandle = -1;
    }
    return CINSTATE_END;
  }
  return film.status;
}

int CIN_StopCinematic(int handle) {
  if (!InUse(handle) || cinHandles[handle].status == CINSTATE_END) {
    return CINSTATE_END;
  }
  cinhandle_t& film = cinHandles[handle];
  Com_DevPrint("trFMV::stop(), closing %s\n", film.path);
  if (film.framesDecoded < 0) {
    // Never decoded a frame: nothing to finish, but the handle is given back.
    FreeHandle(handle);
    if (currentHandle == handle) {
      currentHandle = -1;
    }
    return CINSTATE_END;
  }
  if (film.system && cls.state != CLST_CINEMATIC) {
    return film.status;
  }
  film.status = CINSTATE_END;
  FinishFilm(handle);
  if (InUse(handle)) {
    FreeHandle(handle);  // an idle (held) film is finished by its stop too
  }
  return CINSTATE_END;
}

void CIN_StopAllCinematics() {
  for (int i = 0; i < MAX_CINEMATICS; i++) {
    if (cinHandles[i].path[0]) {
      CIN_StopCinematic(i);
      if (InUse(i)) {
        FreeHandle(i);
      }
    }
  }
  screenFilm = -1;
}

void CIN_SetPlacement(int handle, int x, int y, int width, int height) {
  if (!InUse(handle) || cinHandles[handle].status == CINSTATE_END) {
    return;
  }
  cinhandle_t& film = cinHandles[handle];
  film.x = x;
  film.y = y;
  film.width = width;
  film.height = height;
  film.dirty = true;
}

void CIN_SetLooping(int handle, bool looping) {
  if (InUse(handle) && cinHandles[handle].status != CINSTATE_END) {
    cinHandles[handle].looping = looping;
  }
}

void CIN_ShowFrame(int handle) {
  if (!InUse(handle) || cinHandles[handle].status == CINSTATE_END || !cinHandles[handle].currentFrame ||
      !cls.renderer.drawStretchRaw) {
    return;
  }
  cinhandle_t& film = cinHandles[handle];
  float x = static_cast<float>(film.x);
  float y = static_cast<float>(film.y);
  float w = static_cast<float>(film.width);
  float h = static_cast<float>(film.height);
  SCR_ScaleVirtualRect(&x, &y, &w, &h);
  if (film.dirty && (film.frameWidth != film.drawWidth || film.frameHeight != film.drawHeight)) {
    auto* reduced = static_cast<uint8_t*>(Hunk_AllocateTempMemory(256 * 256 * 4));
    ReduceTo256(film, reduced);
    cls.renderer.drawStretchRaw(x, y, w, h, 256, 256, reduced, handle, 1);
    Hunk_FreeTempMemory(reduced);
  } else {
    cls.renderer.drawStretchRaw(x, y, w, h, film.drawWidth, film.drawHeight, film.currentFrame, handle, film.dirty);
  }
  film.dirty = false;
}

void CIN_UploadFrame(int handle) {
  if (!InUse(handle) || !cinHandles[handle].currentFrame || !cls.renderer.uploadCinematicFrame) {
    return;
  }
  cinhandle_t& film = cinHandles[handle];
  if (film.wallPlays <= 0 && film.dirty) {
    if (film.wallPlays == 0) {
      film.wallPlays = -1;
    } else if (film.wallPlays == -1) {
      film.wallPlays = -2;
    } else {
      film.dirty = false;
    }
  }
  // The picture's own size: a frame smaller than 256 x 256 is never read past its end.
  cls.renderer.uploadCinematicFrame(256, 256, film.frameWidth, film.frameHeight, film.currentFrame, handle,
                                    film.dirty);
  if (Cvar_ReadInteger("r_inGameVideo") == 0 && film.wallPlays == 1) {
    film.wallPlays = 0;
  }
}

const uint8_t* CIN_FrameOf(int handle, int* width, int* height) {
  if (!InUse(handle) || !cinHandles[handle].currentFrame) {
    return nullptr;
  }
  if (width) {
    *width = cinHandles[handle].frameWidth;
  }
  if (height) {
    *height = cinHandles[handle].frameHeight;
  }
  return cinHandles[handle].currentFrame;
}

void CIN_RunScreenFilm() {
  if (screenFilm >= 0) {
    CIN_AdvanceFrame(screenFilm);
  }
}

void CIN_ShowScreenFilm() {
  if (cls.state == CLST_CINEMATIC && screenFilm >= 0) {
    CIN_ShowFrame(screenFilm);
  }
}

void CIN_StopScreenFilm() {
  if (screenFilm >= 0) {
    CIN_StopCinematic(screenFilm);
  }
  S_SilenceAllSounds();
  screenFilm = -1;
}

void CIN_PlayCinematicCommand() {
  Com_DevPrint("CL_PlayCinematic_f\n");
  if (cls.state == CLST_CINEMATIC) {
    CIN_StopScreenFilm();
  }
  const char* name = Cmd_Argument(1);
  const char* mode = Cmd_Argument(2);
  int flags = CINF_SYSTEM;
  if (mode[0] == '1' || !Y_CompareNoCase(name, "demoend.roq") || !Y_CompareNoCase(name, "end.roq")) {
    flags |= CINF_HOLD;
  }
  if (mode[0] == '2') {
    flags |= CINF_LOOP;
  }
  S_SilenceAllSounds();
  const int handle = SCR_PlayCinematic(name, 0, 0, SCREEN_VIRTUAL_WIDTH, SCREEN_VIRTUAL_HEIGHT, flags);
  if (handle < 0) {
    Com_Print("cinematic: can't play %s\n", name);
    return;
  }
  screenFilm = handle;
  // Run until the first frame is there or the film stopped playing.
  while (InUse(handle) && !cinHandles[handle].currentFrame &&
         (cinHandles[handle].status == CINSTATE_PLAYING || cinHandles[handle].status == CINSTATE_LOOPED)) {
    CIN_AdvanceFrame(handle);
  }
}

void CIN_ResetForTests() {
  for (int i = 0; i < MAX_CINEMATICS; i++) {
    if (cinHandles[i].path[0]) {
      FreeHandle(i);
    }
  }
  currentHandle = lastDecodedHandle = screenFilm = -1;
  filmClock = nullptr;
}
