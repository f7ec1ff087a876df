// What the client's module hosts and the renderer's imports need of the cinematic player and
// the video capture: films played into one of 16 handles, and encoded frames appended to the
// capture file.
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
// Uploads the handle's current frame into its scratch image; handles outside 0-15 are ignored.
void CIN_UploadFrame(int handle);
// Draws the full-screen film of the cinematic connection state.
void CIN_ShowScreenFilm();

void CL_AviAppendVideoFrame(const uint8_t* bytes, int length);
