// The JPEG library's error hooks: a fatal error formats its message and jumps back to the
// caller, which releases what it holds before reporting; other messages print.
#include "renderer/r_image_jpeg_errors.h"

#include <cstring>

#include "renderer/r_local.h"

namespace {

void ErrorExit(j_common_ptr cinfo) {
  jpegerror_t* error = reinterpret_cast<jpegerror_t*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  longjmp(error->jump, 1);
}

void OutputMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  ri.printMessage(RPRINT_ALL, "%s\n", text);
}

}  // namespace

jpeg_error_mgr* R_JpegStandardErrors(jpegerror_t* error) {
  jpeg_std_error(&error->pub);
  error->pub.error_exit = ErrorExit;
  error->pub.output_message = OutputMessage;
  error->message[0] = '\0';
  return &error->pub;
}

void R_JpegCopyMessage(const jpegerror_t* error, char* out, size_t size) {
  strncpy(out, error->message, size - 1);
  out[size - 1] = '\0';
}
