// The shader registry: shaders by name and lightmap index through the name hash, shaders by
// handle, the implicit shaders made from an image when no script defines a name, remapping,
// the registry's start with its built-in shaders, and `shaderlist`.
#include <cstdlib>
#include <cstring>

#include "common/lib/text.h"
#include "renderer/r_local.h"

// Answers requests for a shader by name and lightmap index. A request that misses the hash fills
// the single working copy, r_workShader and r_workStages, from script text or from one image, and
// R_FinishShader turns that copy into the record handed back. With one working copy, only one
// shader can be under construction at a time. Registration gives out handles, with 0 for each
// failure, and R_StartShaders must have made the default shader before registration yields
// anything else.
rshaders_t rsh;
rshaderlevel_t rshaderLevel;
shaderrec_t r_workShader;
stagerec_t r_workStages[MAX_SHADER_STAGES];

namespace {

// Buckets are chained through nextInHash. One name may appear several times in a chain, once for
// each lightmapRef it was built with.
shaderrec_t* nameHash[SHADER_HASH_SIZE];
// The modifier slots of each working stage's bundle 0.
texmod_t workTexMods[MAX_SHADER_STAGES][TEXMODS_PER_BUNDLE];

// Clears the working shader and stages for a new shader of that name.
void ClearWorkShader(const char* strippedName, int lightmapRef) {
  r_workShader = shaderrec_t{};
  for (int i = 0; i < MAX_SHADER_STAGES; i++) {
    r_workStages[i] = stagerec_t{};
    // The reset above wipes this pointer too, so each stage must be tied to its own modifier slots
    // again before anything is parsed into them.
    r_workStages[i].bundle[0].texModList = workTexMods[i];
  }
  memset(workTexMods, 0, sizeof(workTexMods));
  Y_strncpyz(r_workShader.name, strippedName, sizeof(r_workShader.name));
  r_workShader.lightmapRef = lightmapRef;
  r_workShader.wantsNormals = r_workShader.wantsTexCoords = 1;
  r_workShader.wantsLightmapCoords = r_workShader.wantsColors = 1;
}

// Sets only these four fields; the rest must already be clean from ClearWorkShader.
void SetImageStage(stagerec_t* stage, imagerec_t* image, int rgbGen, uint32_t stateWord) {
  stage->active = 1;
  stage->bundle[0].image[0] = image;
  stage->rgbGen = rgbGen;
  stage->glStateWord = stateWord;
}

// The stages of a shader that no script defines, by its lightmap kind.
void BuildImplicitStages(imagerec_t* image) {
  stagerec_t* stages = r_workStages;
  switch (r_workShader.lightmapRef) {
    case LMKIND_NONE:
      SetImageStage(&stages[0], image, RGBGEN_LIGHTING_DIFFUSE, GLSTATE_DEPTH_WRITE);
      break;
    case LMKIND_VERTEX:
      SetImageStage(&stages[0], image, RGBGEN_EXACT_VERTEX, GLSTATE_DEPTH_WRITE);
      stages[0].alphaGen = ALPHAGEN_SKIP;
      break;
    case LMKIND_2D:
      SetImageStage(&stages[0], image, RGBGEN_VERTEX, GLSTATE_2D);
      stages[0].alphaGen = ALPHAGEN_VERTEX;
      break;
    case LMKIND_WHITE:
      SetImageStage(&stages[0], rimg.whiteImage, RGBGEN_IDENTITY_LIGHTING, GLSTATE_DEPTH_WRITE);
      // Source times destination colour, plus nothing, multiplies the image into what stage 0
      // drew: 0.5 in the frame and a texel of 0.8 leave 0.4. Stage 0 has already written depth, so
      // this stage does not.
      SetImageStage(&stages[1], image, RGBGEN_IDENTITY, GLSTATE_SRC_DST_COLOR | GLSTATE_DST_ZERO);
      break;
    default:  // a world lightmap
      // R_FindOrCreateShader has already turned an index at or past lightmapCount into
      // LMKIND_VERTEX, so this one lies below the count.
      SetImageStage(&stages[0], rshaderLevel.lightmaps[r_workShader.lightmapRef], RGBGEN_IDENTITY,
                    GLSTATE_DEPTH_WRITE);
      stages[0].bundle[0].lightmapBundle = 1;
      SetImageStage(&stages[1], image, RGBGEN_IDENTITY, GLSTATE_SRC_DST_COLOR | GLSTATE_DST_ZERO);
      break;
  }
}

void StripName(const char* name, char* stripped) { Com_DropExtension(name, stripped, MAX_YPATH); }

// Registers a shader for one of the register calls; 0 for a defaulted one.
rhandle_t RegisterHandle(const char* name, int lightmapRef, int mipmapRaw) {
  if (!rsh.defaultShader || !name) {
    return 0;
  }
  // A name of exactly MAX_YPATH characters is refused as well, because the terminator needs a
  // byte.
  if (strlen(name) >= MAX_YPATH) {
    ri.printMessage(RPRINT_ALL, "Shader name exceeds MAX_YPATH\n");
    return 0;
  }
  shaderrec_t* shader = R_FindOrCreateShader(name, lightmapRef, mipmapRaw);
  // The caller sees the same 0 for a missing image, a script that failed to parse and a name that
  // is too long.
  return shader->isDefaulted ? 0 : shader->index;
}

// The shader for a remap end: found by name, else registered; null when it is missing or
// the default.
shaderrec_t* RemapEnd(const char* name) {
  // A miss comes back as the default shader, not as null, hence the comparison with it. The second
  // try asks for lightmap 0, which becomes vertex lighting when no lightmaps are loaded.
  shaderrec_t* shader = R_LookupShaderByName(name);
  if (!shader || shader == rsh.defaultShader) {
    shader = R_GetShaderByHandle(RE_RegisterShaderForLightmap(name, 0));
  }
  if (!shader || shader == rsh.defaultShader) {
    return nullptr;
  }
  return shader;
}

void CreateInternalShaders() {
  rsh.count = 0;
  ClearWorkShader("<default>", LMKIND_NONE);
  r_workStages[0].bundle[0].image[0] = rimg.defaultImage;
  r_workStages[0].active = 1;
  r_workStages[0].glStateWord = GLSTATE_DEPTH_WRITE;
  // Must be set before any other lookup: it is the answer for empty names, and RegisterHandle
  // refuses all work while it is null.
  rsh.defaultShader = R_FinishShader();

  // The same working copy again, as the shadow volumes' shader.
  Y_strncpyz(r_workShader.name, "<stencil shadow>", sizeof(r_workShader.name));
  r_workShader.sort = SS_STENCIL_SHADOW;
  rsh.shadowShader = R_FinishShader();
}

void CreateExternalShaders() {
  rsh.projectionShadowShader = R_FindOrCreateShader("projectionShadow", LMKIND_NONE, 1);
  rsh.flareShader = R_FindOrCreateShader("flareShader", LMKIND_NONE, 1);
  // Flares fade themselves by fog and depth.
  if (!rsh.flareShader->isDefaulted) {
    // These changes go into the finished record's stages, since the working copy no longer matters
    // once R_FinishShader has returned.
    for (int i = 0; i < rsh.flareShader->stageCount; i++) {
      rsh.flareShader->stages[i]->fogColorAdjust = FOGADJ_NONE;
      rsh.flareShader->stages[i]->glStateWord |= GLSTATE_NO_DEPTH_TEST;
    }
  }
  rsh.sunShaderRecord = R_FindOrCreateShader("sun", LMKIND_NONE, 1);
}

// Each label is four characters wide, blanks included, to keep the columns of the listing aligned.
const char* IteratorLabel(void (*iterator)()) {
  if (iterator == RB_StageIteratorGeneric) return "gen ";
  if (iterator == RB_StageIteratorSky) return "sky ";
  if (iterator == RB_StageIteratorLightmappedMultitexture) return "lmmt";
  if (iterator == RB_StageIteratorVertexLitTexturedUnfogged) return "vlt ";
  return "    ";
}

}  // namespace

// Size must be a power of two, because the result is masked with size - 1. Case, slash direction
// and everything from the first dot on are ignored, so names that differ only there share a bucket
// and callers must still compare them. For "ab" or "AB" the sum is 97*119 + 98*120 = 23303; xor
// with 23303 >> 10 = 22 gives 23313, which is bucket 785 of 2048.
int R_ShaderNameHash(const char* name, int size) {
  // Each character is taken as a signed byte, as names have always been hashed; the sum
  // wraps as an unsigned number.
  uint32_t sum = 0;
  for (int i = 0; name[i] && name[i] != '.'; i++) {
    int c = static_cast<signed char>(name[i]);
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c == '\\') c = '/';
    sum += static_cast<uint32_t>(c) * static_cast<uint32_t>(i + 119);
  }
  return static_cast<int>((sum ^ (sum >> 10) ^ (sum >> 20)) & static_cast<uint32_t>(size - 1));
}

// The newest record becomes the head and is met first by later searches. Insert a record only
// once: adding the current head again would link it to itself and a search could loop forever.
void R_InsertShaderInHash(shaderrec_t* shader) {
  const int hash = R_ShaderNameHash(shader->name, SHADER_HASH_SIZE);
  shader->nextInHash = nameHash[hash];
  nameHash[hash] = shader;
}

shaderrec_t* R_FindOrCreateShader(const char* name, int lightmapRef, int mipmapRaw) {
  if (!name || !name[0]) {
    return rsh.defaultShader;
  }
  // With three lightmaps loaded, 0 to 2 are kept and 3 becomes LMKIND_VERTEX. This comes before
  // the search so that the adjusted value is the one compared and stored.
  if (lightmapRef >= 0 && lightmapRef >= rshaderLevel.lightmapCount) {
    lightmapRef = LMKIND_VERTEX;
  }
  char stripped[MAX_YPATH];
  StripName(name, stripped);
  const int hash = R_ShaderNameHash(stripped, SHADER_HASH_SIZE);
  for (shaderrec_t* shader = nameHash[hash]; shader; shader = shader->nextInHash) {
    // A defaulted record matches any lightmapRef, so a name that failed once is not tried again
    // for each lightmap. mipmapRaw takes no part in the match: the first request decides it for
    // later ones.
    if (!Y_CompareNoCase(shader->name, stripped) && (shader->lightmapRef == lightmapRef || shader->isDefaulted)) {
      return shader;
    }
  }
  // The back end runs on this thread, so nothing can be drawing while images upload.

  ClearWorkShader(stripped, lightmapRef);
  if (const char* text = R_FindShaderText(stripped)) {
    if (r_printShaders->valueInt) {
      ri.printMessage(RPRINT_ALL, "*SHADER* %s\n", name);
    }
    if (!R_ParseShader(&text)) {
      r_workShader.isDefaulted = 1;
    }
    return R_FinishShader();
  }

  // The image search gets the name as passed, extension included, while scripts and the hash use
  // the stripped one. A nonzero mipmapRaw also selects repeating texture coordinates, zero clamps
  // them.
  imagerec_t* image = R_FindImageFile(name, mipmapRaw, mipmapRaw, mipmapRaw ? GL_REPEAT : GL_CLAMP);
  if (!image) {
    ri.printMessage(RPRINT_DEVELOPER, "Couldn't find image file for shader %s\n", name);
    r_workShader.isDefaulted = 1;
    return R_FinishShader();
  }
  BuildImplicitStages(image);
  return R_FinishShader();
}

rhandle_t RE_RegisterShaderForLightmap(const char* name, int lightmapRef) {
  return RegisterHandle(name, lightmapRef, 1);
}
rhandle_t RE_RegisterShaderMipmapped(const char* name) { return RegisterHandle(name, LMKIND_2D, 1); }
rhandle_t RE_RegisterShaderUnmipped(const char* name) { return RegisterHandle(name, LMKIND_2D, 0); }

shaderrec_t* R_GetShaderByHandle(rhandle_t handle) {
  if (handle < 0 || handle >= rsh.count) {
    ri.printMessage(RPRINT_WARNING, "R_GetShaderByHandle: out of range hShader '%d'\n", handle);
    return rsh.defaultShader;
  }
  return rsh.byHandle[handle];
}

// Ignores lightmapRef: of several records with the name, the one inserted last is returned.
shaderrec_t* R_LookupShaderByName(const char* name) {
  if (!name || !name[0]) {
    return rsh.defaultShader;
  }
  char stripped[MAX_YPATH];
  StripName(name, stripped);
  const int hash = R_ShaderNameHash(stripped, SHADER_HASH_SIZE);
  for (shaderrec_t* shader = nameHash[hash]; shader; shader = shader->nextInHash) {
    if (!Y_CompareNoCase(shader->name, stripped)) {
      return shader;
    }
  }
  return rsh.defaultShader;
}

void R_RemapShader(const char* oldName, const char* newName, const char* timeOffset) {
  if (!oldName || !newName) {
    return;
  }
  shaderrec_t* original = RemapEnd(oldName);
  if (!original) {
    ri.printMessage(RPRINT_WARNING, "WARNING: R_RemapShader: shader %s not found\n", oldName);
    return;
  }
  shaderrec_t* target = RemapEnd(newName);
  if (!target) {
    ri.printMessage(RPRINT_WARNING, "WARNING: R_RemapShader: new shader %s not found\n", newName);
    return;
  }
  char stripped[MAX_YPATH];
  StripName(oldName, stripped);
  const int hash = R_ShaderNameHash(stripped, SHADER_HASH_SIZE);
  // Remaps the name's records for every lightmapRef, not just the one RemapEnd found. A record
  // that is itself the target gets null instead of a link to itself, which also undoes an earlier
  // remap of it.
  for (shaderrec_t* shader = nameHash[hash]; shader; shader = shader->nextInHash) {
    if (!Y_CompareNoCase(shader->name, stripped)) {
      shader->remapTarget = shader == target ? nullptr : target;
    }
  }
  if (timeOffset) {
    // The offset is stored in the target, so it applies wherever that shader is used, not only
    // through this remap. Text that is not a number gives 0.
    target->timeOffset = static_cast<float>(atof(timeOffset));
  }
}

// Frees nothing, only forgets the records. Registry and hash must be cleared together, or a search
// would still reach records that the registry no longer lists.
void R_StopShaders() {
  rsh = rshaders_t{};
  memset(nameHash, 0, sizeof(nameHash));
}

void R_StartShaders() {
  ri.printMessage(RPRINT_ALL, "Initializing Shaders\n");
  R_StopShaders();
  // The order matters: the built-in shaders need no script, while the external ones look their
  // names up in the script text and fall back on the default shader, so they come last.
  CreateInternalShaders();
  R_LoadShaderScripts();
  CreateExternalShaders();
}

void R_ShaderListCommand() {
  ri.printMessage(RPRINT_ALL, "-----------------------\n");
  // Any argument at all switches the listing from handle order to sort order.
  const bool bySort = ri.argumentCount() > 1;
  for (int i = 0; i < rsh.count; i++) {
    const shaderrec_t* shader = bySort ? rsh.bySort[i] : rsh.byHandle[i];
    ri.printMessage(RPRINT_ALL, "%i ", shader->stageCount);
    ri.printMessage(RPRINT_ALL, "%s", shader->lightmapRef >= 0 ? "L " : "  ");
    const char* environment = "      ";
    if (shader->collapseEnv == GL_ADD) {
      environment = "MT(a) ";
    } else if (shader->collapseEnv == GL_MODULATE) {
      environment = "MT(m) ";
    } else if (shader->collapseEnv == GL_DECAL) {
      environment = "MT(d) ";
    }
    ri.printMessage(RPRINT_ALL, "%s", environment);
    ri.printMessage(RPRINT_ALL, "%s", shader->fromScript ? "E " : "  ");
    ri.printMessage(RPRINT_ALL, "%s", IteratorLabel(shader->stageIterator));
    ri.printMessage(RPRINT_ALL, shader->isDefaulted ? ": %s (DEFAULTED)\n" : ": %s\n", shader->name);
  }
  ri.printMessage(RPRINT_ALL, "%i total shaders\n", rsh.count);
  ri.printMessage(RPRINT_ALL, "------------------\n");
}
