/* The demo game's virtual screen: see game_screen.h. */
#include "game_screen.h"

/* Positions come in virtual units and are multiplied by the stored scales just before each
   drawPicture call, so this must run before either drawing function. */
void Screen_SetWindow(screen_t* screen, int width, int height) {
  screen->xScale = (width > 0 ? (float)width : 640.0f) / 640.0f;
  screen->yScale = (height > 0 ? (float)height : 480.0f) / 480.0f;
}

void Screen_FillRect(const screen_t* screen, float x, float y, float w, float h, const float* rgba) {
  screen->setColor(rgba);
  /* No texture coordinates with the white picture: a flat fill in the colour. */
  screen->drawPicture(x * screen->xScale, y * screen->yScale, w * screen->xScale, h * screen->yScale, 0, 0, 0, 0,
                      screen->white);
  screen->setColor(0);
}

float Screen_DrawText(const screen_t* screen, float x, float y, float size, const char* text, const float* rgba) {
  const float cell = 1.0f / 16.0f;
  screen->setColor(rgba);
  for (; *text; text++, x += size) {
    /* Unsigned, so codes above 127 stay positive; 'A' (65) is column 1, row 4, giving s 0.0625 and
       t 0.25. */
    const int c = (unsigned char)*text;
    /* The loop step still moves x on, so a space keeps its width. */
    if (c == ' ') continue;
    const float s = (float)(c & 15) * cell;
    const float t = (float)(c >> 4) * cell;
    screen->drawPicture(x * screen->xScale, y * screen->yScale, size * screen->xScale, size * screen->yScale, s, t,
                        s + cell, t + cell, screen->charset);
  }
  /* Back to white, so that the colour does not leak into later drawing. */
  screen->setColor(0);
  return x;
}
