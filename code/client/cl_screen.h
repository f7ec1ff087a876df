// The screen: the per-frame composition of what the client shows (the modules, the film,
// the console, the recording banner, the debug graph) and the 2-D kit everything draws
// with, on a 640x480 virtual screen scaled to the window.
#pragma once

constexpr int SCREEN_VIRTUAL_WIDTH = 640;
constexpr int SCREEN_VIRTUAL_HEIGHT = 480;
constexpr int SCREEN_GRAPH_SAMPLES = 1024;

// ---- the drawing kit (cl_scr_draw.cpp): virtual coordinates unless said otherwise
void SCR_ScaleVirtualRect(float* x, float* y, float* width, float* height);
void SCR_FillVirtualRect(float x, float y, float width, float height, const float* colour);
void SCR_DrawVirtualPicture(float x, float y, float width, float height, int picture);
void SCR_DrawVirtualPictureByName(float x, float y, float width, float height, const char* name);
void SCR_DrawLargeGlyph(int x, int y, float size, int character);
// Window pixels, an 8 x 16 cell.
void SCR_DrawTinyGlyph(int x, int y, int character);
void SCR_DrawLargeText(int x, int y, float size, const char* text, const float* colour, bool forceColour,
                       bool noColourEscapes);
void SCR_DrawLargeTextWhite(int x, int y, const char* text, float alpha, bool noColourEscapes);
void SCR_DrawLargeTextForced(int x, int y, const char* text, const float* colour, bool noColourEscapes);
// Window pixels.
void SCR_DrawTinyText(int x, int y, const char* text, const float* colour, bool forceColour, bool noColourEscapes);
int SCR_PrintableLength(const char* text);
int SCR_LargeTextWidth(const char* text);

// ---- the frame (cl_screen.cpp)
void SCR_RegisterScreen();
void SCR_UpdateScreen();
void SCR_DrawScreenField(int stereoField);
void SCR_AddGraphSample(float value, int colour);
// For tests: not ready, no samples.
void SCR_ResetForTests();

// What the module hosts call of the console.
void CON_ForceClosed();
void CON_ForgetNotifyTimes();
