// The cinematic player and the video capture until they are built: no film ever plays (every
// play fails, every other call finds nothing to do) and no capture file is ever open.
#include "client/cl_cinematic.h"

int SCR_PlayCinematic(const char*, int, int, int, int, int) { return -1; }
int CIN_StopCinematic(int) { return 0; }
int CIN_AdvanceFrame(int) { return 0; }
void CIN_ShowFrame(int) {}
void CIN_SetPlacement(int, int, int, int, int) {}
void CIN_UploadFrame(int) {}
void CIN_ShowScreenFilm() {}
void CIN_StopAllCinematics() {}
void CL_AviAppendVideoFrame(const uint8_t*, int) {}
