/* The bot library's shared records and its interface compiled as C, so that their layout
   checks hold on the C side of the interface too. */
#include "botlib/botlib.h"
#include "shared/botlib_records.h"

int BotLibHeadersApiSize(void) { return (int)sizeof(botlib_api_t); }
