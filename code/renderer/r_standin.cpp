// A renderer that opens no window and draws nothing, behind the real operation table: it
// answers every operation as a renderer without a level, lights or models would, and keeps
// the names it registers so that a name asked for twice gets the same handle.
#include <cstring>
#include <strings.h>

#include "renderer/renderer_api.h"

namespace {

// R_GetInterface copies the engine's imports, fills one static table with the functions here and
// returns its address. Registration is the only service that keeps state: models, skins and
// shaders each have a name table that grows until Shutdown empties it. Queries write neutral
// results such as zero light, an identity tag or an empty token, and the drawing and scene calls
// do nothing.
constexpr int STANDIN_NAMES = 1024;
constexpr int STANDIN_NAME_CHARS = 64;

// Registered names of one kind; handle = slot + 1, 0 for a name that does not fit.
struct nametable_t {
  char names[STANDIN_NAMES][STANDIN_NAME_CHARS];
  // Slots below count are in use; text beyond it may be left from before a Shutdown and is not
  // looked at.
  int count;
};

renderimports_t imports;
renderexports_t exports;
nametable_t models;
nametable_t skins;
nametable_t shaders;

// A linear search without regard to case, so the spelling registered first is the one kept. A
// null, empty or overlong name, or a new one when the table is full, gives 0.
rhandle_t Register(nametable_t* table, const char* name) {
  if (!name || !name[0] || strlen(name) >= STANDIN_NAME_CHARS) {
    return 0;
  }
  for (int i = 0; i < table->count; i++) {
    if (!strcasecmp(table->names[i], name)) {
      return i + 1;
    }
  }
  if (table->count == STANDIN_NAMES) {
    return 0;
  }
  // The length test above guarantees that the name and its terminator fit: 63 characters at most.
  strcpy(table->names[table->count], name);
  // The count after the increment is the slot plus one: the first name goes to slot 0 and gets
  // handle 1.
  return ++table->count;
}

// Only the counts are reset, whatever the argument. Handles start again from 1, so those given out
// earlier must not be kept, as they may come to stand for other names.
void Shutdown(int) {
  models.count = 0;
  skins.count = 0;
  shaders.count = 0;
}

void PrepareRegistration(gfxconfig_t* config) {
  // Built once, on the first call, and copied out on each later one.
  static const gfxconfig_t display = [] {
    gfxconfig_t d{};
    strcpy(d.rendererText, "stand-in renderer");
    strcpy(d.vendorText, "tazu");
    strcpy(d.versionText, "none");
    d.maxTexSize = 2048;
    d.texUnitCount = 2;
    d.colorBitCount = 32;
    d.depthBitCount = 24;
    d.stencilBitCount = 8;
    d.videoWidth = 640;
    d.videoHeight = 480;
    d.displayAspect = 640.0f / 480.0f;
    return d;
  }();
  if (config) {
    *config = display;
  }
}

rhandle_t RegisterModel(const char* name) { return Register(&models, name); }
rhandle_t RegisterSkin(const char* name) { return Register(&skins, name); }
rhandle_t RegisterShader(const char* name) { return Register(&shaders, name); }
void LoadWorldMap(const char*) {}
void AttachWorldVis(const uint8_t*) {}
void Nothing() {}
void AddEntity(const sceneentity_t*) {}
void AddPolys(rhandle_t, int, const polyvertex_t*, int) {}

// The direction is the zero vector too, not a unit vector, so a caller must not count on its
// length.
int LightAtPoint(const float[3], float ambient[3], float directed[3], float direction[3]) {
  for (int i = 0; i < 3; i++) {
    ambient[i] = directed[i] = direction[i] = 0.0f;
  }
  return 0;
}

void AddLight(const float[3], float, float, float, float) {}
void RenderScene(const sceneview_t*) {}
void SetDrawColor(const float*) {}
void DrawPicRect(float, float, float, float, float, float, float, float, rhandle_t) {}
void DrawStretchRaw(float, float, float, float, int, int, const uint8_t*, int, int) {}
void UploadCinematicFrame(int, int, int, int, const uint8_t*, int, int) {}
void BeginFrame(int) {}

// Either pointer may be null; each is tested on its own.
void FinishFrame(int* frontEndMsec, int* backEndMsec) {
  if (frontEndMsec) {
    *frontEndMsec = 0;
  }
  if (backEndMsec) {
    *backEndMsec = 0;
  }
}

// The output arrays are left unwritten, and the count of 0 tells the caller that there is nothing
// in them to read.
int MarkDecalFragments(int, const float (*)[3], const float[3], int, float (*)[3], int, decalfragment_t*) { return 0; }

// The tag is filled in even though the result is 0: a caller that ignores the result gets
// unrotated axes rather than stale values. The pointer must not be null.
int InterpolateTag(tagorientation_t* tag, rhandle_t, int, int, float, const char*) {
  *tag = tagorientation_t{};
  tag->axis[0][0] = tag->axis[1][1] = tag->axis[2][2] = 1.0f;
  return 0;
}

// Both corners are the origin, a box without volume.
void GetModelBounds(rhandle_t, float mins[3], float maxs[3]) {
  for (int i = 0; i < 3; i++) {
    mins[i] = maxs[i] = 0.0f;
  }
}

// The font description is not written, so it keeps whatever the caller had in it.
void RegisterFont(const char*, int, fontdesc_t*) {}
void RemapShader(const char*, const char*, const char*) {}

// The buffer is made an empty string before 0 is returned, unless it is null or has no room.
int NextEntityToken(char* buffer, int size) {
  if (buffer && size > 0) {
    buffer[0] = '\0';
  }
  return 0;
}

// Any two points count as visible to each other, so nothing is rejected on this answer.
int PointsInPVS(const float[3], const float[3]) { return 1; }
void CaptureVideoFrame(int, int, uint8_t*, uint8_t*, int) {}

}  // namespace

const renderexports_t* R_GetInterface(int version, const renderimports_t* engine) {
  // The imports are copied before the version test because the mismatch message is printed through
  // them; engine must not be null.
  imports = *engine;
  // Clearing comes before the version test as well, so a mismatched call also empties a table
  // handed out earlier, which is the same object.
  exports = renderexports_t{};
  if (version != REF_API_VERSION) {
    imports.printMessage(RPRINT_ALL, "Mismatched REF_API_VERSION: expected %i, got %i\n", REF_API_VERSION, version);
    return nullptr;
  }
  exports.shutdown = Shutdown;
  exports.prepareRegistration = PrepareRegistration;
  exports.registerModel = RegisterModel;
  exports.registerSkin = RegisterSkin;
  // Both kinds of shader registration share one table, so a name gets the same handle through
  // either.
  exports.registerShaderMipmapped = RegisterShader;
  exports.registerShaderUnmipped = RegisterShader;
  exports.loadWorldMap = LoadWorldMap;
  exports.attachWorldVis = AttachWorldVis;
  exports.finishRegistration = Nothing;
  exports.resetScene = Nothing;
  exports.addRefEntityToScene = AddEntity;
  exports.addPolyToScene = AddPolys;
  exports.lightAtPoint = LightAtPoint;
  exports.addDynamicLight = AddLight;
  exports.addAdditiveDynamicLight = AddLight;
  exports.renderScene = RenderScene;
  exports.setDrawColor = SetDrawColor;
  exports.drawPicRect = DrawPicRect;
  exports.drawStretchRaw = DrawStretchRaw;
  exports.uploadCinematicFrame = UploadCinematicFrame;
  exports.beginFrame = BeginFrame;
  exports.finishFrame = FinishFrame;
  exports.markDecalFragments = MarkDecalFragments;
  exports.interpolateTag = InterpolateTag;
  exports.getModelBounds = GetModelBounds;
  exports.registerFont = RegisterFont;
  exports.remapShader = RemapShader;
  exports.nextEntityToken = NextEntityToken;
  exports.pointsInPVS = PointsInPVS;
  exports.captureVideoFrame = CaptureVideoFrame;
  // The table has static storage: the caller does not own it, and a later call rewrites it in
  // place.
  return &exports;
}
