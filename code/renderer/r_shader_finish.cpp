// Finishing a parsed shader: the sort choice, the per-stage rules (missing images, detail
// stages, default coordinates, fog colour adjustment), the vertex-light and multitexture
// collapses, the stage iterator, and the permanent copy in the hunk with its place in the
// sorted table and the re-keying of draw surfaces already queued.
#include <cstring>

#include "renderer/r_local.h"

namespace {

// The source and destination factors sit in separate bit fields, so one OR makes a pair. This pair
// and the next give the same pixel: the first is src*dst + dst*0, the second src*0 + dst*src. That
// is why the collapse table may treat them alike.
constexpr uint32_t BLEND_DST_COLOR_ZERO = GLSTATE_SRC_DST_COLOR | GLSTATE_DST_ZERO;
constexpr uint32_t BLEND_ZERO_SRC_COLOR = GLSTATE_SRC_ZERO | GLSTATE_DST_SRC_COLOR;
constexpr uint32_t BLEND_ONE_ONE = GLSTATE_SRC_ONE | GLSTATE_DST_ONE;

// A row must match the blend bits of stage 0 and stage 1 exactly; 0 stands for a stage without
// blending. The environment then does in the second texture unit what the second stage's blend
// did.
struct collapserow_t {
  uint32_t blend0;
  uint32_t blend1;
  int environment;
  // Filtering the frame buffer by a and then by b equals filtering it once by a*b, so two filters
  // leave one filter, while an opaque first stage stays opaque.
  uint32_t blend0After;
};

// The stage pairs that one two-unit stage can draw.
const collapserow_t collapseRows[] = {
    {0, BLEND_ZERO_SRC_COLOR, GL_MODULATE, 0},
    {0, BLEND_DST_COLOR_ZERO, GL_MODULATE, 0},
    {BLEND_DST_COLOR_ZERO, BLEND_DST_COLOR_ZERO, GL_MODULATE, BLEND_DST_COLOR_ZERO},
    {BLEND_ZERO_SRC_COLOR, BLEND_DST_COLOR_ZERO, GL_MODULATE, BLEND_DST_COLOR_ZERO},
    {BLEND_DST_COLOR_ZERO, BLEND_ZERO_SRC_COLOR, GL_MODULATE, BLEND_DST_COLOR_ZERO},
    {BLEND_ZERO_SRC_COLOR, BLEND_ZERO_SRC_COLOR, GL_MODULATE, BLEND_DST_COLOR_ZERO},
    {0, BLEND_ONE_ONE, GL_ADD, 0},
    {BLEND_ONE_ONE, BLEND_ONE_ONE, GL_ADD, BLEND_ONE_ONE},
};

// The floats are compared exactly, so waves that differ in the last bit keep their stages apart.
bool SameWave(const wavedesc_t& a, const wavedesc_t& b) {
  return a.func == b.func && a.base == b.base && a.amplitude == b.amplitude && a.phase == b.phase &&
         a.frequency == b.frequency;
}

// Moves the stages after `from` up one place and clears the last.
void RemoveStage(int from) {
  // Rising order reads a stage before it is overwritten: with from = 1, stage 2 lands in 1, 3 in
  // 2, up to 7 in 6. Stage 7 must then be cleared or it would appear twice.
  for (int i = from; i < MAX_SHADER_STAGES - 1; i++) {
    r_workStages[i] = r_workStages[i + 1];
  }
  r_workStages[MAX_SHADER_STAGES - 1] = stagerec_t{};
}

// Picks the part that has to fade for the stage to vanish under its blend: rgb when colour is
// added, alpha when alpha weighs the colour, both when the colour is added unweighted but alpha
// still dims the destination. Other pairs, such as a filter, get no adjustment.
int FogAdjustFor(uint32_t blend) {
  const uint32_t src = blend & GLSTATE_SRC_MASK;
  const uint32_t dst = blend & GLSTATE_DST_MASK;
  if ((src == GLSTATE_SRC_ONE && dst == GLSTATE_DST_ONE) ||
      (src == GLSTATE_SRC_ZERO && dst == GLSTATE_DST_ONE_MINUS_SRC_COLOR)) {
    return FOGADJ_RGB;
  }
  if (src == GLSTATE_SRC_SRC_ALPHA && dst == GLSTATE_DST_ONE_MINUS_SRC_ALPHA) {
    return FOGADJ_ALPHA;
  }
  if (src == GLSTATE_SRC_ONE && dst == GLSTATE_DST_ONE_MINUS_SRC_ALPHA) {
    return FOGADJ_RGBA;
  }
  return FOGADJ_NONE;
}

// Leaves one active stage, in place 0. The caller must have at least two passes, because stage 1
// is read, and must itself set the pass count to 1.
void CollapseForVertexLight() {
  stagerec_t* stages = r_workStages;
  if (r_workShader.sort == SS_OPAQUE) {
    // The lowest possible rank is -100-5-5-3 = -113, so the first active stage beats this start
    // value. A plain texture stage ranks 0 and wins over a lightmap stage with lightmap
    // coordinates at -105; on a tie the earlier stage stays.
    int best = -999999;
    int bestStage = 0;
    for (int i = 0; i < MAX_SHADER_STAGES && stages[i].active; i++) {
      int rank = 0;
      if (stages[i].bundle[0].lightmapBundle) rank -= 100;
      if (stages[i].bundle[0].tcGen != TEXGEN_TEXTURE) rank -= 5;
      if (stages[i].bundle[0].texModCount) rank -= 5;
      if (stages[i].rgbGen != RGBGEN_IDENTITY && stages[i].rgbGen != RGBGEN_IDENTITY_LIGHTING) rank -= 3;
      if (rank > best) {
        best = rank;
        bestStage = i;
      }
    }
    stages[0].bundle[0] = stages[bestStage].bundle[0];
    stages[0].glStateWord = (stages[0].glStateWord & ~GLSTATE_BLEND_MASK) | GLSTATE_DEPTH_WRITE;
    stages[0].rgbGen = r_workShader.lightmapRef == LMKIND_NONE ? RGBGEN_LIGHTING_DIFFUSE : RGBGEN_EXACT_VERTEX;
    stages[0].alphaGen = ALPHAGEN_SKIP;
  } else {
    if (stages[0].bundle[0].lightmapBundle) {
      stages[0] = stages[1];
    }
    // These generators mark one half of a cross-fade. With the other half dropped, the remaining
    // stage would fade by itself, so it gets a steady colour.
    const bool oneMinusEntity =
        stages[0].rgbGen == RGBGEN_ONE_MINUS_ENTITY || stages[1].rgbGen == RGBGEN_ONE_MINUS_ENTITY;
    bool sawPair = false;
    if (stages[0].rgbGen == RGBGEN_WAVE && stages[1].rgbGen == RGBGEN_WAVE) {
      const int a = stages[0].colorWave.func;
      const int b = stages[1].colorWave.func;
      sawPair = (a == WAVE_SAWTOOTH && b == WAVE_INVERSE_SAWTOOTH) || (a == WAVE_INVERSE_SAWTOOTH && b == WAVE_SAWTOOTH);
    }
    if (oneMinusEntity || sawPair) {
      stages[0].rgbGen = RGBGEN_IDENTITY_LIGHTING;
    }
  }
  for (int i = 1; i < MAX_SHADER_STAGES; i++) {
    if (stages[i].active) {
      stages[i] = stagerec_t{};
    }
  }
}

// Merges stages 0 and 1 when one pass with two textures gives the same result. The tests all come
// before the first write, so false means that the stages are unchanged.
bool CollapseMultitexture() {
  stagerec_t* stages = r_workStages;
  if (!gl.ActiveTextureARB || !stages[0].active || !stages[1].active) {
    return false;
  }
  // The merged stage has one state word, so settings such as the alpha test must agree in both
  // stages. Depth write may differ; stage 0's setting is kept.
  const uint32_t others = ~(GLSTATE_BLEND_MASK | GLSTATE_DEPTH_WRITE);
  if ((stages[0].glStateWord & others) != (stages[1].glStateWord & others)) {
    return false;
  }
  const uint32_t blend0 = stages[0].glStateWord & GLSTATE_BLEND_MASK;
  const uint32_t blend1 = stages[1].glStateWord & GLSTATE_BLEND_MASK;
  const collapserow_t* row = nullptr;
  for (const collapserow_t& candidate : collapseRows) {
    if (candidate.blend0 == blend0 && candidate.blend1 == blend1) {
      row = &candidate;
      break;
    }
  }
  if (!row) {
    return false;
  }
  if (row->environment == GL_ADD && !glConfig.hasTexEnvAdd) {
    return false;
  }
  if (stages[0].rgbGen != stages[1].rgbGen || stages[0].alphaGen != stages[1].alphaGen) {
    return false;
  }
  // The second unit adds its texture after the stage colour c is applied, giving c*a + b instead
  // of c*a + c*b. The two agree when c is 1.
  if (row->environment == GL_ADD && stages[0].rgbGen != RGBGEN_IDENTITY) {
    return false;
  }
  if (stages[0].rgbGen == RGBGEN_WAVE && !SameWave(stages[0].colorWave, stages[1].colorWave)) {
    return false;
  }
  if (stages[0].alphaGen == ALPHAGEN_WAVE && !SameWave(stages[0].opacityWave, stages[1].opacityWave)) {
    return false;
  }
  // The lightmap goes to the second bundle, where ChooseStageIterator looks for it. Swapping is
  // harmless because both multiply and add give the same result in either order.
  if (stages[0].bundle[0].lightmapBundle) {
    stages[0].bundle[1] = stages[0].bundle[0];
    stages[0].bundle[0] = stages[1].bundle[0];
  } else {
    stages[0].bundle[1] = stages[1].bundle[0];
  }
  r_workShader.collapseEnv = row->environment;
  stages[0].glStateWord = (stages[0].glStateWord & ~GLSTATE_BLEND_MASK) | row->blend0After;
  RemoveStage(1);
  return true;
}

// Must run after the collapses, since it tests the final pass count, collapseEnv and the second
// bundle. A shader that misses one condition of a fast path falls back to the generic iterator.
void ChooseStageIterator(int passes) {
  const shaderrec_t& shader = r_workShader;
  const stagerec_t& stage = r_workStages[0];
  void (*iterator)() = RB_StageIteratorGeneric;
  if (shader.isSky) {
    iterator = RB_StageIteratorSky;
  } else if (r_ignoreFastPath->valueInt || passes != 1) {
    iterator = RB_StageIteratorGeneric;
  } else if (stage.rgbGen == RGBGEN_LIGHTING_DIFFUSE && stage.alphaGen == ALPHAGEN_IDENTITY &&
             stage.bundle[0].tcGen == TEXGEN_TEXTURE && !shader.polygonOffset && !shader.collapseEnv &&
             !shader.deformCount) {
    iterator = RB_StageIteratorVertexLitTexturedUnfogged;
  } else if (stage.rgbGen == RGBGEN_IDENTITY && stage.alphaGen == ALPHAGEN_IDENTITY &&
             stage.bundle[0].tcGen == TEXGEN_TEXTURE && stage.bundle[1].tcGen == TEXGEN_LIGHTMAP &&
             !shader.polygonOffset && !shader.deformCount && shader.collapseEnv) {
    iterator = RB_StageIteratorLightmappedMultitexture;
  }
  r_workShader.stageIterator = iterator;
}

template <class T>
T* HunkCopy(const T* source, int count) {
  T* copy = static_cast<T*>(ri.hunkAlloc(sizeof(T) * static_cast<size_t>(count), 1));
  memcpy(copy, source, sizeof(T) * static_cast<size_t>(count));
  return copy;
}

// Gives every queued draw surface whose shader slot is at least `slot` the slot after it.
void RekeyDrawSurfaces(uint32_t slot, const cmdlist_t* list) {
  const uint8_t* cursor = list->cmds;
  const uint8_t* end = list->cmds + list->used;
  while (cursor < end) {
    int bytes = 0;
    switch (*reinterpret_cast<const int32_t*>(cursor)) {
      case RC_SET_COLOR: bytes = RenderCommandBytes<setcolorcmd_t>(); break;
      case RC_STRETCH_PIC: bytes = RenderCommandBytes<stretchpiccmd_t>(); break;
      case RC_DRAW_SURFS: {
        const drawsurfscmd_t* command = reinterpret_cast<const drawsurfscmd_t*>(cursor);
        for (int i = 0; i < command->drawSurfCount; i++) {
          uint32_t& key = command->drawSurfs[i].sortKey;
          const uint32_t shaderSlot = (key >> SORTKEY_SHADER_SHIFT) & (MAX_SHADERS - 1);
          if (shaderSlot >= slot) {
            // Clears and refills the slot field and keeps the other key bits. For slot 5, a key
            // with 5 becomes 6 and one with 4 stays. The increment fits the field because the
            // table had a free place before the insertion.
            key = (key & ~(static_cast<uint32_t>(MAX_SHADERS - 1) << SORTKEY_SHADER_SHIFT)) |
                  ((shaderSlot + 1) << SORTKEY_SHADER_SHIFT);
          }
        }
        bytes = RenderCommandBytes<drawsurfscmd_t>();
        break;
      }
      case RC_DRAW_BUFFER: bytes = RenderCommandBytes<drawbuffercmd_t>(); break;
      case RC_SWAP_BUFFERS: bytes = RenderCommandBytes<swapbufferscmd_t>(); break;
      case RC_SCREENSHOT: bytes = RenderCommandBytes<screenshotcmd_t>(); break;
      case RC_VIDEOFRAME: bytes = RenderCommandBytes<videoframecmd_t>(); break;
      case RC_COLORMASK: bytes = RenderCommandBytes<colormaskcmd_t>(); break;
      case RC_CLEARDEPTH: bytes = RenderCommandBytes<cleardepthcmd_t>(); break;
      // Commands lie back to back and their size follows from their id, so the walk cannot step
      // over an id it does not know and ends there.
      default: return;
    }
    cursor += bytes;
  }
}

// Insertion from the end, with the count already raised. For sorts 3, 3, 9 and a new 3, the 9
// moves to slot 3 and the new shader takes slot 2, behind its equals.
void SortNewShader(shaderrec_t* shader) {
  int slot = rsh.count - 1;
  for (int i = rsh.count - 2; i >= 0 && rsh.bySort[i]->sort > shader->sort; i--) {
    rsh.bySort[i + 1] = rsh.bySort[i];
    rsh.bySort[i + 1]->sortSlot++;
    slot = i;
  }
  rsh.bySort[slot] = shader;
  shader->sortSlot = slot;
  // Queued sort keys name shaders by slot, so they must follow the shift or they would draw with a
  // neighbour. A shader placed last moves nobody.
  if (slot != rsh.count - 1 && tr.frameData[tr.smpFrame]) {
    RekeyDrawSurfaces(static_cast<uint32_t>(slot), &tr.frameData[tr.smpFrame]->commands);
  }
}

shaderrec_t* GeneratePermanentShader() {
  if (rsh.count == MAX_SHADERS) {
    ri.printMessage(RPRINT_WARNING, "WARNING: GeneratePermanentShader - MAX_SHADERS hit\n");
    return rsh.defaultShader;
  }
  shaderrec_t* shader = HunkCopy(&r_workShader, 1);
  if (shader->sort <= SS_OPAQUE) {
    shader->fogPassKind = FOGPASS_EQUAL;
  } else if (shader->contentFlags & CONTENTS_FOG_BIT) {
    shader->fogPassKind = FOGPASS_LE;
  } else {
    shader->fogPassKind = FOGPASS_NONE;
  }
  shader->index = shader->sortSlot = rsh.count;
  rsh.byHandle[rsh.count] = shader;
  rsh.bySort[rsh.count] = shader;
  rsh.count++;
  // The stage pointers are cleared first, so places beyond the copied stages read as null.
  for (int i = 0; i < MAX_SHADER_STAGES; i++) {
    shader->stages[i] = nullptr;
  }
  for (int i = 0; i < shader->stageCount && r_workStages[i].active; i++) {
    stagerec_t* stage = HunkCopy(&r_workStages[i], 1);
    for (texbundle_t& bundle : stage->bundle) {
      if (bundle.texModCount > 0 && bundle.texModList) {
        // The copied stage still points at the working list, which the next shader may refill; the
        // permanent stage needs its own.
        bundle.texModList = HunkCopy(bundle.texModList, bundle.texModCount);
      } else {
        bundle.texModList = nullptr;
        bundle.texModCount = 0;
      }
    }
    shader->stages[i] = stage;
  }
  SortNewShader(shader);
  R_InsertShaderInHash(shader);
  return shader;
}

}  // namespace

// Turns the parsed working shader into a permanent one. The order matters: stage rules settle the
// sort, the collapses read that sort and change the pass count, and the iterator choice and the
// copy need the final stages.
shaderrec_t* R_FinishShader() {
  shaderrec_t& shader = r_workShader;
  stagerec_t* stages = r_workStages;
  if (shader.isSky) {
    shader.sort = SS_SKY;
  }
  if (shader.polygonOffset && shader.sort == SS_BAD) {
    shader.sort = SS_DECAL;
  }

  bool hasLightmapStage = false;
  int passes = 0;
  while (passes < MAX_SHADER_STAGES && stages[passes].active) {
    stagerec_t& stage = stages[passes];
    if (!stage.bundle[0].image[0]) {
      ri.printMessage(RPRINT_WARNING, "Shader %s has a stage with no image\n", shader.name);
      stage.active = 0;
      passes++;
      continue;
    }
    if (stage.detailStage && !r_detailtextures->valueInt) {
      // The next stage has just moved into this place, so passes stays put and the same index is
      // examined again.
      RemoveStage(passes);
      continue;
    }
    if (stage.bundle[0].lightmapBundle) {
      hasLightmapStage = true;
    }
    if (stage.bundle[0].tcGen == TEXGEN_BAD) {
      stage.bundle[0].tcGen = stage.bundle[0].lightmapBundle ? TEXGEN_LIGHTMAP : TEXGEN_TEXTURE;
    }
    // Stage 0 must blend too: over an opaque first stage, later blended stages neither get a fog
    // adjustment nor make the shader translucent.
    if ((stage.glStateWord & GLSTATE_BLEND_MASK) && (stages[0].glStateWord & GLSTATE_BLEND_MASK)) {
      stage.fogColorAdjust = FogAdjustFor(stage.glStateWord & GLSTATE_BLEND_MASK);
      // The first blended stage decides, and a sort set by the script is left alone.
      if (shader.sort == SS_BAD) {
        shader.sort = (stage.glStateWord & GLSTATE_DEPTH_WRITE) ? SS_SEETHROUGH : SS_BLENDED;
      }
    }
    passes++;
  }

  if (shader.sort == SS_BAD) {
    shader.sort = SS_OPAQUE;
  }
  if (passes > 1 && ((r_vertexLight->valueInt && !r_uifullscreen->valueInt) || glConfig.hardwareKind == 4)) {
    CollapseForVertexLight();
    passes = 1;
    hasLightmapStage = false;
  } else if (passes > 1 && CollapseMultitexture()) {
    passes--;
  }
  if (shader.lightmapRef >= 0 && !hasLightmapStage) {
    ri.printMessage(RPRINT_DEVELOPER, "WARNING: shader '%s' has lightmap but no lightmap stage!\n", shader.name);
    shader.lightmapRef = LMKIND_NONE;
  }
  shader.stageCount = passes;
  // Replaces the opaque sort chosen above, since without passes there is nothing but fog to draw.
  if (passes == 0 && !shader.isSky) {
    shader.sort = SS_FOGONLY;
  }
  ChooseStageIterator(passes);
  return GeneratePermanentShader();
}
