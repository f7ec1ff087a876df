/* The UI module's interface: the engine's calls into it, its system calls and the client
   state record it reads. C11 and C++ alike. System-call numbers are plain decimal macros so
   that a module can declare its calls with them. */
#ifndef SHARED_UI_API_H
#define SHARED_UI_API_H

#include "client_records.h"
#include "render_records.h"
#include "service_records.h"

/* The versions the engine accepts from UICALL_API_VERSION; the newer one is current. */
enum { UI_API_VERSION = 6, UI_API_VERSION_OLD = 4 };

/* The engine's calls into the module. */
enum {
  UICALL_API_VERSION = 0,         /* -> 4 or 6 */
  UICALL_INIT = 1,                /* in-game flag */
  UICALL_SHUTDOWN = 2,
  UICALL_KEY_EVENT = 3,           /* key code (a typed character has UI_CHAR_FLAG), down flag */
  UICALL_MOUSE_EVENT = 4,         /* dx, dy */
  UICALL_REFRESH = 5,             /* real time: draw the menus */
  UICALL_IS_FULL_SCREEN = 6,      /* -> non-zero when the UI covers the screen */
  UICALL_SET_ACTIVE_MENU = 7,     /* UI_MENU_* */
  UICALL_CONSOLE_COMMAND = 8,     /* real time -> non-zero when handled */
  UICALL_DRAW_CONNECT_SCREEN = 9  /* overlay flag: 1 over the loading client-game screen */
};

/* A typed character reaches UICALL_KEY_EVENT as its code with this bit set. */
enum { UI_CHAR_FLAG = 0x400 };

enum { UI_MENU_NONE = 0, UI_MENU_MAIN = 1, UI_MENU_IN_GAME = 2 };

/* Server lists of the browser traps. */
enum { UI_LIST_LOCAL = 0, UI_LIST_GLOBAL = 1, UI_LIST_GLOBAL_SECOND = 2, UI_LIST_FAVOURITES = 3 };

/* What the client tells the UI about its connection (UITRAP_CLIENT_STATE). */
enum { UI_STATE_TEXT_CHARS = 1024 };
typedef struct uiclientstate_t {
  int32_t state; /* CLST_* */
  int32_t connectPacketCount;
  int32_t clientNum;
  char serverName[UI_STATE_TEXT_CHARS];    /* the address being connected to */
  char motdText[UI_STATE_TEXT_CHARS];      /* the update server's message of the day */
  char serverMessage[UI_STATE_TEXT_CHARS]; /* the server's last print while connecting */
} uiclientstate_t;
SHARED_ASSERT(sizeof(uiclientstate_t) == 3084, "uiclientstate_t is filled in the module's memory");
SHARED_ASSERT(offsetof(uiclientstate_t, serverName) == 12, "uiclientstate_t layout");
SHARED_ASSERT(offsetof(uiclientstate_t, serverMessage) == 2060, "uiclientstate_t layout");

/* System calls, by number; the numbers not listed are refused. Floats travel as their bit
   patterns, float results too. */
#define UITRAP_ERROR 0
#define UITRAP_PRINT 1
#define UITRAP_MILLISECONDS 2
#define UITRAP_CVAR_SET 3
#define UITRAP_CVAR_VALUE 4
#define UITRAP_CVAR_TEXT 5
#define UITRAP_CVAR_SET_NUMBER 6
#define UITRAP_CVAR_RESET 7
#define UITRAP_CVAR_CREATE 8
#define UITRAP_CVAR_INFO 9
#define UITRAP_ARGUMENT_COUNT 10
#define UITRAP_ARGUMENT 11
#define UITRAP_EXECUTE_TEXT 12
#define UITRAP_FILE_OPEN 13
#define UITRAP_FILE_READ 14
#define UITRAP_FILE_WRITE 15
#define UITRAP_FILE_CLOSE 16
#define UITRAP_FILE_LIST 17
#define UITRAP_REGISTER_MODEL 18
#define UITRAP_REGISTER_SKIN 19
#define UITRAP_REGISTER_PICTURE 20
#define UITRAP_CLEAR_SCENE 21
#define UITRAP_ADD_ENTITY 22
#define UITRAP_ADD_POLYGON 23
#define UITRAP_ADD_LIGHT 24
#define UITRAP_RENDER_SCENE 25
#define UITRAP_SET_COLOR 26
#define UITRAP_DRAW_PICTURE 27
#define UITRAP_UPDATE_SCREEN 28
#define UITRAP_INTERPOLATE_TAG 29
#define UITRAP_REGISTER_SOUND 31
#define UITRAP_PLAY_LOCAL_SOUND 32
#define UITRAP_KEY_NAME 33
#define UITRAP_KEY_BINDING 34
#define UITRAP_SET_BINDING 35
#define UITRAP_KEY_IS_DOWN 36
#define UITRAP_GET_OVERSTRIKE 37
#define UITRAP_SET_OVERSTRIKE 38
#define UITRAP_RELEASE_ALL_KEYS 39
#define UITRAP_GET_KEY_CATCHERS 40
#define UITRAP_SET_KEY_CATCHERS 41
#define UITRAP_CLIPBOARD 42
#define UITRAP_GFX_CONFIG 43
#define UITRAP_CLIENT_STATE 44
#define UITRAP_CONFIG_STRING 45
#define UITRAP_COUNT_PINGS 46
#define UITRAP_CLEAR_PING 47
#define UITRAP_READ_PING 48
#define UITRAP_READ_PING_INFO 49
#define UITRAP_BIND_CVAR_MIRROR 50
#define UITRAP_UPDATE_CVAR_MIRROR 51
#define UITRAP_HUNK_BYTES_LEFT 52
#define UITRAP_REGISTER_FONT 55
#define UITRAP_MODEL_BOUNDS 56
#define UITRAP_PRECOMP_ADD_DEFINE 57
#define UITRAP_PRECOMP_OPEN 58
#define UITRAP_PRECOMP_CLOSE 59
#define UITRAP_PRECOMP_READ_TOKEN 60
#define UITRAP_PRECOMP_FILE_AND_LINE 61
#define UITRAP_END_BACKGROUND_TRACK 62
#define UITRAP_PLAY_BACKGROUND_TRACK 63
#define UITRAP_LOCAL_TIME 64
#define UITRAP_SERVER_COUNT 65
#define UITRAP_SERVER_ADDRESS 66
#define UITRAP_SERVER_INFO 67
#define UITRAP_SET_SERVER_VISIBLE 68
#define UITRAP_PING_VISIBLE 69
#define UITRAP_FORGET_PINGS 70
#define UITRAP_LOAD_SERVER_CACHE 71
#define UITRAP_SAVE_SERVER_CACHE 72
#define UITRAP_ADD_SERVER 73
#define UITRAP_REMOVE_SERVER 74
#define UITRAP_PLAY_CINEMATIC 75
#define UITRAP_STOP_CINEMATIC 76
#define UITRAP_RUN_CINEMATIC 77
#define UITRAP_DRAW_CINEMATIC 78
#define UITRAP_PLACE_CINEMATIC 79
#define UITRAP_REMAP_SHADER 80
#define UITRAP_QUERY_SERVER_STATUS 82
#define UITRAP_SERVER_PING 83
#define UITRAP_SERVER_IS_VISIBLE 84
#define UITRAP_COMPARE_SERVERS 85
#define UITRAP_FILE_SEEK 86
#define UITRAP_NOTHING 87
#define UITRAP_FILL_MEMORY 100
#define UITRAP_COPY_MEMORY 101
#define UITRAP_COPY_TEXT 102
#define UITRAP_SINE 103
#define UITRAP_COSINE 104
#define UITRAP_ARC_TANGENT2 105
#define UITRAP_SQUARE_ROOT 106
#define UITRAP_FLOOR 107
#define UITRAP_CEILING 108
#define UITRAP_LAST 108

#endif
