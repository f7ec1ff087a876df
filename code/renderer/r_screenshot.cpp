// Screenshots and video frames: the "screenshot" and "screenshotJPEG" commands with their
// numbered and named files, the level shot for menus, and the back end's read-backs that write
// the files or hand video frames to the client's AVI writer.
#include <cstring>

#include "common/lib/text.h"
#include "renderer/r_image_decode.h"
#include "renderer/r_local.h"

namespace {

// Turns the back buffer into picture files and video frames. A console command picks a file name
// and queues a record; the back end later reaches that record, draws what is still batched, reads
// the pixels and writes the file. Level shots skip the queue and read the buffer when the command
// runs. Pixels arrive from OpenGL as red, green, blue and are swapped wherever the output wants
// blue first. The two shot counters persist between commands so that a search need not restart
// from zero.
constexpr int TGA_HEADER_BYTES = 18;
constexpr int LAST_SHOT_NUMBER = 9999;
constexpr int SHOT_QUALITY = 90;
// Tied to the 512 and 384 in the level shot's scales, which are 4 and 3 samples for each of the
// 128 pixels; change them together.
constexpr int LEVELSHOT_SIZE = 128;

// The next number to try for each kind of numbered shot; -1 before the first search.
int tgaShotNumber = -1;
int jpegShotNumber = -1;

// Splits the number into four digits, so 7 gives shot0007 and 1234 gives shot1234. Numbers out of
// range fall back to shot9999.
void ShotName(char* out, int size, int n, const char* extension) {
  if (n < 0 || n > LAST_SHOT_NUMBER) {
    Com_sprintf(out, size, "screenshots/shot9999.%s", extension);
    return;
  }
  Com_sprintf(out, size, "screenshots/shot%i%i%i%i.%s", n / 1000, n / 100 % 10, n / 10 % 10, n % 10, extension);
}

// Type 2 is uncompressed true colour at 24 bits a pixel, and sizes are stored low byte first: 1280
// becomes 0 and 5. The zeroed rest means no colour map and a bottom-left origin, which matches the
// bottom-up rows OpenGL returns.
void WriteTGAHeader(uint8_t* header, int width, int height) {
  memset(header, 0, TGA_HEADER_BYTES);
  header[2] = 2;
  header[12] = static_cast<uint8_t>(width & 255);
  header[13] = static_cast<uint8_t>(width >> 8);
  header[14] = static_cast<uint8_t>(height & 255);
  header[15] = static_cast<uint8_t>(height >> 8);
  header[16] = 24;
}

// Reads a rectangle of the back buffer, rows packed tight whatever the width.
void ReadPixels(int x, int y, int width, int height, GLenum format, uint8_t* out) {
  gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  gl.ReadPixels(x, y, width, height, format, GL_UNSIGNED_BYTE, out);
}

// Pixels read back lack the brightening that the display's gamma ramp adds, so it is applied in
// software when a ramp and an overbright shift are in use. The count is in bytes, not pixels.
void GammaCorrect(uint8_t* bytes, int count) {
  if (rimg.overbrightShift > 0 && glConfig.hasGammaRamp) {
    R_ApplyGammaTable(bytes, count);
  }
}

// Header and pixels share one temporary block, so the file goes out in a single write; 1920 by
// 1080 takes 6220818 bytes.
void WriteTGAShot(int x, int y, int width, int height, const char* name) {
  const int size = width * height * 3 + TGA_HEADER_BYTES;
  uint8_t* buffer = static_cast<uint8_t*>(ri.hunkAllocTemp(static_cast<size_t>(size)));
  WriteTGAHeader(buffer, width, height);
  uint8_t* pixels = buffer + TGA_HEADER_BYTES;
  ReadPixels(x, y, width, height, GL_RGB, pixels);
  // TGA stores blue first, so red and blue change places in each pixel.
  for (int i = 0; i < width * height; i++) {
    const uint8_t red = pixels[i * 3];
    pixels[i * 3] = pixels[i * 3 + 2];
    pixels[i * 3 + 2] = red;
  }
  GammaCorrect(pixels, width * height * 3);
  ri.writeFile(name, buffer, size);
  ri.hunkFreeTemp(buffer);
}

// Reads four bytes a pixel, as the JPEG writer is handed RGBA. A failed write gives a warning, and
// the temporary block is freed either way.
void WriteJPEGShot(int x, int y, int width, int height, const char* name) {
  uint8_t* pixels = static_cast<uint8_t*>(ri.hunkAllocTemp(static_cast<size_t>(width) * height * 4));
  ReadPixels(x, y, width, height, GL_RGBA, pixels);
  GammaCorrect(pixels, width * height * 4);
  if (!WriteJPGFile(name, SHOT_QUALITY, width, height, pixels)) {
    ri.printMessage(RPRINT_WARNING, "WARNING: %s was not written\n", name);
  }
  ri.hunkFreeTemp(pixels);
}

// Shrinks the whole window to a 128 by 128 TGA named after the level, squashing it to a square
// whatever the window's shape. Two temporary blocks are held at once, the full picture and the
// small one.
void WriteLevelShot() {
  const char* world = R_WorldShortName();
  if (!world) {
    ri.printMessage(RPRINT_ALL, "levelshot: no level is loaded\n");
    return;
  }
  char name[MAX_YPATH + 16];
  Com_sprintf(name, sizeof(name), "levelshots/%s.tga", world);
  const int width = glConfig.videoWidth;
  const int height = glConfig.videoHeight;
  uint8_t* source = static_cast<uint8_t*>(ri.hunkAllocTemp(static_cast<size_t>(width) * height * 3));
  ReadPixels(0, 0, width, height, GL_RGB, source);
  constexpr int size = LEVELSHOT_SIZE * LEVELSHOT_SIZE * 3 + TGA_HEADER_BYTES;
  uint8_t* buffer = static_cast<uint8_t*>(ri.hunkAllocTemp(size));
  WriteTGAHeader(buffer, LEVELSHOT_SIZE, LEVELSHOT_SIZE);
  const float xs = static_cast<float>(width) / 512.0f;
  const float ys = static_cast<float>(height) / 384.0f;
  for (int y = 0; y < LEVELSHOT_SIZE; y++) {
    for (int x = 0; x < LEVELSHOT_SIZE; x++) {
      int sum[3] = {0, 0, 0};
      for (int yy = 0; yy < 3; yy++) {
        for (int xx = 0; xx < 4; xx++) {
          // Each output pixel averages 4 by 3 samples spread over the window. At 1024 by 768 both
          // scales are 2, so pixel x 10, y 5 samples columns 80, 82, 84, 86 and rows 30, 32, 34.
          // The largest index, 383 or 511, scales to less than the window's size, so reads stay
          // inside the source.
          const int row = static_cast<int>(static_cast<float>(3 * y + yy) * ys);
          const int column = static_cast<int>(static_cast<float>(4 * x + xx) * xs);
          const uint8_t* p = source + (static_cast<size_t>(row) * width + column) * 3;
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      uint8_t* out = buffer + TGA_HEADER_BYTES + (y * LEVELSHOT_SIZE + x) * 3;
      // The sums are in red, green, blue order and are written reversed for TGA; 12 is the number
      // of samples.
      out[0] = static_cast<uint8_t>(sum[2] / 12);
      out[1] = static_cast<uint8_t>(sum[1] / 12);
      out[2] = static_cast<uint8_t>(sum[0] / 12);
    }
  }
  GammaCorrect(buffer + TGA_HEADER_BYTES, LEVELSHOT_SIZE * LEVELSHOT_SIZE * 3);
  ri.writeFile(name, buffer, size);
  ri.hunkFreeTemp(buffer);
  ri.hunkFreeTemp(source);
  ri.printMessage(RPRINT_ALL, "Wrote %s\n", name);
}

// A name given to the command stays inside the screenshots folder.
bool SafeShotName(const char* name) {
  return !strstr(name, "..") && !strchr(name, '/') && !strchr(name, '\\') && !strchr(name, ':');
}

// Shared by both formats. The word "levelshot" takes over before any naming, and writes a TGA even
// from the JPEG command.
void ShotCommand(bool jpeg) {
  const char* extension = jpeg ? "jpg" : "tga";
  if (!strcmp(ri.argument(1), "levelshot")) {
    WriteLevelShot();
    return;
  }
  const bool silent = !strcmp(ri.argument(1), "silent");
  char name[MAX_SCREENSHOT_NAME];
  // A count of 2 is the command and one word. With "silent", or with more words, the shot is
  // numbered instead.
  if (ri.argumentCount() == 2 && !silent) {
    if (!SafeShotName(ri.argument(1))) {
      ri.printMessage(RPRINT_ALL, "ScreenShot: refusing the name \"%s\"\n", ri.argument(1));
      return;
    }
    Com_sprintf(name, sizeof(name), "screenshots/%s.%s", ri.argument(1), extension);
  } else {
    // A TGA search never ends on the last number; a JPEG search may.
    int& number = jpeg ? jpegShotNumber : tgaShotNumber;
    const int limit = jpeg ? LAST_SHOT_NUMBER + 1 : LAST_SHOT_NUMBER;
    if (number == -1) {
      number = 0;
    } else if (number > LAST_SHOT_NUMBER) {
      ri.printMessage(RPRINT_ALL, "ScreenShot: Couldn't create a file\n");
      return;
    }
    // Starts from the remembered number, not from 0, and stops at the first name with no file in
    // the home folder.
    while (number <= LAST_SHOT_NUMBER) {
      ShotName(name, sizeof(name), number, extension);
      if (!ri.homeFileExists(name)) {
        break;
      }
      number++;
    }
    // If 9999 is the sole free number, a JPEG shot takes it and the counter moves to 10000, which
    // refuses later calls at once; a TGA shot is refused and its counter stays at 9999.
    if (number >= limit) {
      ri.printMessage(RPRINT_ALL, "ScreenShot: Couldn't create a file\n");
      return;
    }
    // The file does not exist until the back end runs, so the counter must advance now; otherwise
    // a second command before then would pick the same name.
    number++;
  }
  screenshotcmd_t* command = ReserveCommand<screenshotcmd_t>(RC_SCREENSHOT);
  // Without a record there is nothing to fill and no shot is queued.
  if (command) {
    command->x = 0;
    command->y = 0;
    command->width = glConfig.videoWidth;
    command->height = glConfig.videoHeight;
    // The name is a local array that is gone by the time the command runs, so the record carries
    // its own copy.
    Y_strncpyz(command->fileName, name, sizeof(command->fileName));
    command->jpeg = jpeg;
  }
  if (!silent) {
    ri.printMessage(RPRINT_ALL, "Wrote %s\n", name);
  }
}

}  // namespace

// Back to -1, so the next numbered shot of either kind searches from 0 again.
void R_ResetShotNumbers() { tgaShotNumber = jpegShotNumber = -1; }

void R_ScreenshotCommand() { ShotCommand(false); }
void R_ScreenshotJPEGCommand() { ShotCommand(true); }

namespace {

// What the commands before a read-back drew must be in it: pictures still in the open batch
// are drawn first.
void EndOpenBatch() {
  if (tess.indexTotal) {
    RB_EndSurface();
  }
}

}  // namespace

// Returns the address just past its own record, where the next command begins; the size must match
// what ReserveCommand set aside for the same type.
const void* RB_TakeScreenshotCmd(const void* data) {
  const screenshotcmd_t* command = static_cast<const screenshotcmd_t*>(data);
  EndOpenBatch();
  if (command->jpeg) {
    WriteJPEGShot(command->x, command->y, command->width, command->height, command->fileName);
  } else {
    WriteTGAShot(command->x, command->y, command->width, command->height, command->fileName);
  }
  return static_cast<const uint8_t*>(data) + RenderCommandBytes<screenshotcmd_t>();
}

// An empty size skips the work but still steps past the record, so the command list stays in step.
// Both buffers come with the command; none is allocated here.
const void* RB_TakeVideoFrameCmd(const void* data) {
  const videoframecmd_t* command = static_cast<const videoframecmd_t*>(data);
  EndOpenBatch();
  const int width = command->width;
  const int height = command->height;
  if (width > 0 && height > 0) {
    ReadPixels(0, 0, width, height, GL_RGBA, command->captureBuffer);
    GammaCorrect(command->captureBuffer, width * height * 4);
    if (command->motionJpeg) {
      // The encoder may fill at most four bytes a pixel, and a result of 0 or less means there is
      // no frame to append.
      const int size =
          WriteJPGToBuffer(command->encodeBuffer, width * height * 4, SHOT_QUALITY, width, height, command->captureBuffer);
      if (size > 0) {
        ri.aviAppendVideoFrame(command->encodeBuffer, size);
      }
    } else {
      const uint8_t* in = command->captureBuffer;
      uint8_t* out = command->encodeBuffer;
      // Input steps by 4 and output by 3, dropping alpha and putting blue first: 10, 20, 30, 255
      // becomes 30, 20, 10. Rows are packed tight with no padding.
      for (int i = 0; i < width * height; i++, in += 4, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
      ri.aviAppendVideoFrame(command->encodeBuffer, width * height * 3);
    }
  }
  return static_cast<const uint8_t*>(data) + RenderCommandBytes<videoframecmd_t>();
}
