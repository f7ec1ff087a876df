// The cinematic player and the video capture as the rest of the client sees them: films
// played into one of 16 handles (full-screen films, films placed by the modules, films on
// the renderer's video surfaces), and the AVI capture file that frames and sound go into.
#pragma once

#include <cstdint>

constexpr int MAX_CINEMATICS = 16;

// A handle 0-15, or -1 when the film cannot be played.
int SCR_PlayCinematic(const char* name, int x, int y, int width, int height, int flags);
int CIN_StopCinematic(int handle);
// Runs the film up to the frame due now; returns its status.
int CIN_AdvanceFrame(int handle);
void CIN_ShowFrame(int handle);
void CIN_SetPlacement(int handle, int x, int y, int width, int height);
void CIN_SetLooping(int handle, bool looping);
// Uploads the handle's current frame into its scratch image; handles outside 0-15 are ignored.
void CIN_UploadFrame(int handle);
// The full-screen film of the cinematic state: advanced each client frame, drawn by the
// screen, stopped on disconnection.
void CIN_RunScreenFilm();
void CIN_ShowScreenFilm();
void CIN_StopScreenFilm();
// The "cinematic" command.
void CIN_PlayCinematicCommand();
// The current frame of a handle (RGBA, its width and height), or null; for tests and tools.
const uint8_t* CIN_FrameOf(int handle, int* width, int* height);
// For tests: the film clock (milliseconds) read from a function of their own, or the
// engine's when null; every handle closed.
void CIN_SetFilmClock(int (*clock)());
void CIN_ResetForTests();

// ---- the AVI capture (cl_avi.cpp)
int CL_AviBegin(const char* fileName);
int CL_AviFinish();
int CL_AviIsRecording();
void CL_AviRequestFrame();
void CL_AviAppendVideoFrame(const uint8_t* bytes, int length);
void CL_AviAppendAudio(const uint8_t* bytes, int length);
// The "video" and "stopvideo" commands.
void CL_VideoCommand();
void CL_StopVideoCommand();
// For tests of the 2 GB roll-over: counts bytes as written without writing them.
void CL_AviSkipAheadForTests(int32_t bytes);
