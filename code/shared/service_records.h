/* The records and values of the engine services that every game module passes through its
   system calls: a module's copy of a cvar, an editable text line, the local date and time,
   the command buffer's execution modes, and the filesystem's seek origins and open modes. */
#ifndef SHARED_SERVICE_RECORDS_H
#define SHARED_SERVICE_RECORDS_H

#include "base.h"

#define MAX_CVAR_VALUE_STRING 256

/* A game module's copy of a cvar, kept in the module's own memory. */
typedef struct cvarmirror_t {
  int32_t handle;      /* slot number of the cvar */
  int32_t changeCount; /* the cvar's changeCount at the last refresh; -1 right after binding */
  float valueFloat;
  int32_t valueInt;
  char valueText[MAX_CVAR_VALUE_STRING];
} cvarmirror_t;
SHARED_ASSERT(sizeof(cvarmirror_t) == 272, "cvarmirror_t is 272 bytes");
SHARED_ASSERT(offsetof(cvarmirror_t, changeCount) == 4 && offsetof(cvarmirror_t, valueFloat) == 8 &&
                  offsetof(cvarmirror_t, valueInt) == 12 && offsetof(cvarmirror_t, valueText) == 16,
              "cvarmirror_t field offsets");

#define EDITLINE_TEXT_SIZE 256 /* at most 255 characters */

/* An editable text line: the console's input line, the chat line, a module's field. */
typedef struct editline_t {
  int32_t cursor;       /* insertion position in the text */
  int32_t scroll;       /* first shown character */
  int32_t visibleWidth; /* set by the owner, kept by clearing */
  char text[EDITLINE_TEXT_SIZE];
} editline_t;
SHARED_ASSERT(sizeof(editline_t) == 268, "editline_t is 268 bytes");

/* Broken-down local time in C library order. */
typedef struct datetime_t {
  int32_t seconds;
  int32_t minutes;
  int32_t hours;
  int32_t dayOfMonth;
  int32_t month; /* 0-11 */
  int32_t yearsSince1900;
  int32_t weekday;
  int32_t dayOfYear;
  int32_t daylightSaving;
} datetime_t;
SHARED_ASSERT(sizeof(datetime_t) == 36, "datetime_t is nine int32");

/* When text handed to the command buffer runs. */
enum cbufexec_t {
  EXEC_NOW = 0,    /* at once */
  EXEC_INSERT = 1, /* in front of what the buffer holds */
  EXEC_LATER = 2   /* after it */
};

/* Seek origins and open modes of the filesystem calls. */
enum fsorigin_t {
  FS_SEEK_CURRENT = 0,
  FS_SEEK_END = 1,
  FS_SEEK_START = 2
};

enum fsopenmode_t {
  FSMODE_READ = 0,
  FSMODE_WRITE = 1,
  FSMODE_APPEND = 2,
  FSMODE_APPEND_FLUSH = 3
};

#endif
