// The JPEG library's error manager as the renderer sets it up: messages print at the normal
// level, and a fatal error jumps back to the caller's recovery point with the message kept.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

struct jpegerror_t {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

jpeg_error_mgr* R_JpegStandardErrors(jpegerror_t* error);
void R_JpegCopyMessage(const jpegerror_t* error, char* out, size_t size);
