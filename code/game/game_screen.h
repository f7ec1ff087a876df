/* The 640x480 virtual screen of the demo game's client-side modules: rectangles and text
   drawn with the character set (16 x 16 glyphs in one picture), scaled to the window. Each
   module hands in its own drawing calls. */
#ifndef GAME_SCREEN_H
#define GAME_SCREEN_H

typedef struct {
  void (*setColor)(const float* rgba); /* null for white */
  void (*drawPicture)(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader);
  float xScale, yScale; /* window pixels per virtual unit */
  int white;            /* the "white" picture: a flat fill */
  int charset;          /* the character set picture */
} screen_t;

/* Scales for a window of the given size (640 x 480 when it reports none). */
void Screen_SetWindow(screen_t* screen, int width, int height);
void Screen_FillRect(const screen_t* screen, float x, float y, float w, float h, const float* rgba);
/* Characters of `size` units square, left to right from (x, y); returns the x after the text. */
float Screen_DrawText(const screen_t* screen, float x, float y, float size, const char* text, const float* rgba);

#endif
