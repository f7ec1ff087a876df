/* Formatted text for the demo game's modules (game_format.c). */
#ifndef GAME_FORMAT_H
#define GAME_FORMAT_H

#include <stdarg.h>

int Game_FormatV(char* out, int size, const char* format, va_list args);
int Game_Format(char* out, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
/* Formats into 1024 characters and hands the text to the module's print. */
void Game_PrintV(void (*print)(const char* text), const char* format, va_list args);

#endif
