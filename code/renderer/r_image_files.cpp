// Images from files: the decoder table with the search order of extensions, reading a
// picture by name (trying the other extensions when the named file is missing or refused),
// and finding an image by name, reading and creating it the first time.
#include <cstring>

#include "common/lib/text.h"
#include "renderer/r_image_decode.h"
#include "renderer/r_local.h"
#include "renderer/r_zonebuf.h"

namespace {

// Each decoder gets its own instance, so the resulting functions share one plain signature and can
// sit in the table below. A file that cannot be opened leaves *pixels null and does not touch
// width or height; R_ReadImageFile takes that null as the sign to go on searching.
template <imagebytesdecoder_t decode>
void LoadFromFile(const char* name, uint8_t** pixels, int* width, int* height) {
  *pixels = nullptr;
  ImageFile file(name);
  if (!file.ok()) {
    return;
  }
  // The decoder reads straight from the bytes held by file, so it must be finished with them
  // before this function returns and file goes out of scope.
  decode(name, file.data(), file.length(), pixels, width, height);
}

}  // namespace

void LoadTGA(const char* name, uint8_t** pixels, int* width, int* height) {
  LoadFromFile<R_DecodeTGA>(name, pixels, width, height);
}
void LoadJPG(const char* name, uint8_t** pixels, int* width, int* height) {
  LoadFromFile<R_DecodeJPG>(name, pixels, width, height);
}
void LoadPNG(const char* name, uint8_t** pixels, int* width, int* height) {
  LoadFromFile<R_DecodePNG>(name, pixels, width, height);
}
void LoadPCXImage(const char* name, uint8_t** pixels, int* width, int* height) {
  LoadFromFile<R_DecodePCX>(name, pixels, width, height);
}
void LoadBMP(const char* name, uint8_t** pixels, int* width, int* height) {
  LoadFromFile<R_DecodeBMP>(name, pixels, width, height);
}

// The order is the search order: when a name has files of several kinds, the first row that yields
// pixels wins, so tga beats jpg and jpg beats png. The jpg and jpeg rows share one loader because
// only the spelling of the extension differs.
const imageloader_t imageLoaders[IMAGE_LOADER_COUNT] = {
    {"tga", LoadTGA, R_DecodeTGA},  {"jpg", LoadJPG, R_DecodeJPG},          {"jpeg", LoadJPG, R_DecodeJPG},
    {"png", LoadPNG, R_DecodePNG},  {"pcx", LoadPCXImage, R_DecodePCX},     {"bmp", LoadBMP, R_DecodeBMP},
};

// Tries the extension given in the name first, then every row of imageLoaders in order. The result
// is told by *pixels alone: null means that nothing could be read. On success the caller owns the
// pixels.
void R_ReadImageFile(const char* name, uint8_t** pixels, int* width, int* height) {
  *pixels = nullptr;
  *width = *height = 0;
  char base[MAX_YPATH];
  Y_strncpyz(base, name, sizeof(base));
  // The extension is the text after the last '.' of the last path element.
  char* dot = strrchr(base, '.');
  const char* slash = strrchr(base, '/');
  // A dot before the last slash belongs to a directory: in "maps.old/wall" the name has no
  // extension, and cutting at that dot would lose the file's name.
  if (dot && slash && dot < slash) {
    dot = nullptr;
  }
  bool requestedFailed = false;
  if (dot) {
    for (const imageloader_t& loader : imageLoaders) {
      if (!Y_CompareNoCase(dot + 1, loader.extension)) {
        loader.load(base, pixels, width, height);
        if (*pixels) {
          return;
        }
        // Only a known extension is cut off. "wall.tga" goes on as "wall", while a name such as
        // "wall.v2" keeps its ending and is tried as "wall.v2.tga".
        requestedFailed = true;
        *dot = '\0';
        break;
      }
    }
  }
  for (const imageloader_t& loader : imageLoaders) {
    // The 8 spare bytes hold the dot and the longest extension, "jpeg", after a base of full
    // length.
    char tried[MAX_YPATH + 8];
    Com_sprintf(tried, sizeof(tried), "%s.%s", base, loader.extension);
    loader.load(tried, pixels, width, height);
    if (*pixels) {
      if (requestedFailed) {
        ri.printMessage(RPRINT_DEVELOPER, "WARNING: %s not present, using %s instead\n", name, tried);
      }
      return;
    }
  }
}

// Images are shared by exact name, case included. An existing image is returned as it was first
// created, even if the parameters now differ; the differences are only reported. Returns null for
// a null name or when no file could be read.
imagerec_t* R_FindImageFile(const char* name, int mipmap, int allowPicmip, int glWrapClampMode) {
  if (!name) {
    return nullptr;
  }
  for (imagerec_t* image = rimg.hash[R_ImageNameHash(name)]; image; image = image->nextInHash) {
    if (strcmp(name, image->name)) {
      continue;
    }
    // "*white" may be asked for with differing parameters without a warning.
    if (strcmp(name, "*white")) {
      if (image->mipmap != mipmap) {
        ri.printMessage(RPRINT_DEVELOPER, "WARNING: reused image %s with mixed mipmap parm\n", name);
      }
      if (image->allowPicmip != allowPicmip) {
        ri.printMessage(RPRINT_DEVELOPER, "WARNING: reused image %s with mixed allowPicmip parm\n", name);
      }
      if (image->glWrapClampMode != glWrapClampMode) {
        ri.printMessage(RPRINT_ALL, "WARNING: reused image %s with mixed glWrapClampMode parm\n", name);
      }
    }
    return image;
  }
  uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  R_ReadImageFile(name, &pixels, &width, &height);
  if (!pixels) {
    return nullptr;
  }
  // Takes over the decoder's pixels, so that they are released on leaving the function, after
  // R_CreateImage has used them.
  const ZoneBuffer owned = ZoneBuffer::Adopt(pixels);
  return R_CreateImage(name, pixels, width, height, mipmap, allowPicmip, glWrapClampMode);
}
