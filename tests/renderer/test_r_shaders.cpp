// The shader registry and the script language: hand-written shader scripts (loose and in a
// pk3 made with zip) against the finished records, every warning word for word, the lightmap
// rules, implicit and built-in shaders, the script index, the sorted insert with re-keyed
// queued surfaces, remapping and shaderlist.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/files/archive_support.h"
#include "common/lib/text.h"
#include "renderer/renderer_fixture.h"

namespace {

using rtest::RendererTest;

// Continues the search behind the inserted text, so a replacement that itself contains the
// searched word is not replaced again. The searched text must not be empty, because an empty
// string is found at every position and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Turns the iterator pointer into a short tag, so that the tables can hold plain text and a failed
// comparison prints something readable. An iterator not listed here gives "?", which matches no
// expected value.
const char* IteratorName(void (*iterator)()) {
  if (iterator == RB_StageIteratorGeneric) return "gen";
  if (iterator == RB_StageIteratorSky) return "sky";
  if (iterator == RB_StageIteratorVertexLitTexturedUnfogged) return "vlt";
  if (iterator == RB_StageIteratorLightmappedMultitexture) return "lmmt";
  return "?";
}

// Fixture for the whole registry. A test writes its scripts first, then calls Start, then asks for
// shaders with Make. Scripts written after Start are not seen until the renderer is shut down and
// started again.
class ShaderTest : public RendererTest {
 protected:
  void SetUp() override {
    // The nine a-images give animMap one frame more than the eight a stage keeps. No script in
    // these tests defines "pic", so asking for it makes an implicit shader from the image.
    for (const char* name : {"img.tga", "img2.tga", "a1.tga", "a2.tga", "a3.tga", "a4.tga", "a5.tga", "a6.tga",
                             "a7.tga", "a8.tga", "a9.tga", "pic.tga"}) {
      WriteImage(name);
    }
  }
  // Makes the scripts a pk3 (with zip) in the game folder, so that the filesystem serves
  // them from the archive; the loose copies are removed.
  void PackScripts(const std::map<std::string, std::string>& scripts) {
    test::TempDir source;
    std::string names;
    // The map hands out its entries in name order, and zip gets its arguments in that order. The
    // member order in the archive therefore follows the script names, which the test of the last
    // listed file relies on.
    for (const auto& [name, text] : scripts) {
      source.Write(name, text);
      names += " " + test::Quote(name);
    }
    // Running zip from inside the temporary directory makes the member names relative, such as
    // scripts/a.shader, which is the path the game looks for.
    test::RunCommand("cd " + test::Quote(source.Path()) + " && zip -q -X " + test::Quote(files.PathOf("shaders.pk3")) +
                     names);
    // The filesystem is closed and opened again so that it picks up the archive that has just been
    // written.
    FS_Unmount();
    FS_Start();
  }
  void WriteScripts(const std::map<std::string, std::string>& scripts, bool packed) {
    if (packed) {
      PackScripts(scripts);
    } else {
      for (const auto& [name, text] : scripts) files.Write(name, text);
    }
  }
  // Registers a shader, keeping only the warnings printed while it was made.
  shaderrec_t* Make(const char* name, int lightmap = LMKIND_NONE, std::string* warnings = nullptr) {
    // Messages left from earlier calls are thrown away first, so a test can compare the whole text
    // exactly. This also means that a test must read messages of an earlier step before it calls
    // Make again.
    host.ClearPrinted();
    shaderrec_t* shader = R_FindOrCreateShader(name, lightmap, 1);
    if (warnings) *warnings = host.Printed(RPRINT_WARNING);
    return shader;
  }
};

// One shader of a script and what finishing makes of it.
struct finishedrow_t {
  const char* name;
  const char* body;
  // The expected sort comes from the script if it names a valid one. Otherwise the rows show how
  // it is derived: 1 portal, 2 sky, 3 opaque, 4 polygon offset (even when blended), 5 blended with
  // depth write, 9 blended without it, and 7 for a shader with no stages.
  float sort;
  // The length of this list is also the expected stage count after collapsing, so rgbGens and
  // alphaGens must have the same number of entries.
  std::vector<uint32_t> states;  // of each pass
  std::vector<int> rgbGens;
  std::vector<int> alphaGens;
  // 0 when the stages were left as they are, else the texture environment that joins two script
  // stages into one pass.
  int collapseEnv;
  const char* iterator;
  // A defaulted shader is also expected to lose its fromScript mark and to register as handle 0.
  bool defaulted;
  const char* warnings;  // NAME stands for the shader's name
};

// Several rows work in pairs. depthadd and adddepth both expect 0x122 where add gives 0x22, so
// depthwrite counts on either side of blendfunc. modulate and additive collapse to one pass
// because both stages use rgbGen identity, while twopass leaves rgbGen out, gets two different
// defaults and keeps two passes. onezero ends with the same state as plain, since GL_ONE GL_ZERO
// is no blending at all. sortjunk shows that an unknown sort word is ignored without a message.
const finishedrow_t finishedRows[] = {
    {"plain", "{\n{\nmap img.tga\n}\n}", 3, {0x100}, {RGBGEN_IDENTITY_LIGHTING}, {ALPHAGEN_IDENTITY}, 0, "gen", false, ""},
    {"onezero", "{\n{\nmap img.tga\nblendfunc GL_ONE GL_ZERO\n}\n}", 3, {0x100}, {RGBGEN_IDENTITY_LIGHTING},
     {ALPHAGEN_IDENTITY}, 0, "gen", false, ""},
    {"add", "{\n{\nmap img.tga\nblendfunc add\n}\n}", 9, {0x22}, {RGBGEN_IDENTITY_LIGHTING}, {ALPHAGEN_IDENTITY}, 0,
     "gen", false, ""},
    {"depthadd", "{\n{\nmap img.tga\ndepthwrite\nblendfunc add\n}\n}", 5, {0x122}, {RGBGEN_IDENTITY_LIGHTING},
     {ALPHAGEN_IDENTITY}, 0, "gen", false, ""},
    {"adddepth", "{\n{\nmap img.tga\nblendfunc add\ndepthwrite\n}\n}", 5, {0x122}, {RGBGEN_IDENTITY_LIGHTING},
     {ALPHAGEN_IDENTITY}, 0, "gen", false, ""},
    {"filter", "{\n{\nmap img.tga\nblendFunc filter\n}\n}", 9, {0x13}, {RGBGEN_IDENTITY}, {ALPHAGEN_IDENTITY}, 0,
     "gen", false, ""},
    {"blend", "{\n{\nmap img.tga\nblendfunc blend\nalphaFunc GE128\ndepthFunc equal\n}\n}", 9, {0x40020065},
     {RGBGEN_IDENTITY_LIGHTING}, {ALPHAGEN_IDENTITY}, 0, "gen", false, ""},
    {"named", "{\n{\nmap img.tga\nblendfunc GL_FOO GL_bar\n}\n}", 9, {0x22}, {RGBGEN_IDENTITY_LIGHTING},
     {ALPHAGEN_IDENTITY}, 0, "gen", false,
     "WARNING: unknown blend mode 'GL_FOO' in shader 'NAME', substituting GL_ONE\n"
     "WARNING: unknown blend mode 'GL_bar' in shader 'NAME', substituting GL_ONE\n"},
    {"halfblend", "{\n{\nmap img.tga\nblendfunc GL_DST_COLOR\n}\n}", 5, {0x103}, {RGBGEN_IDENTITY},
     {ALPHAGEN_IDENTITY}, 0, "gen", false, "WARNING: missing parm for blendFunc in shader 'NAME'\n"},
    {"vertex", "{\n{\nmap img.tga\nrgbGen vertex\n}\n}", 3, {0x100}, {RGBGEN_VERTEX}, {ALPHAGEN_VERTEX}, 0, "gen",
     false, ""},
    {"entityskip", "{\n{\nmap img.tga\nrgbGen identity\nalphaGen entity\n}\n}", 3, {0x100}, {RGBGEN_IDENTITY},
     {ALPHAGEN_SKIP}, 0, "gen", false, ""},
    {"sort12", "{\nsort 12\n{\nmap img.tga\n}\n}", 12, {0x100}, {RGBGEN_IDENTITY_LIGHTING}, {ALPHAGEN_IDENTITY}, 0,
     "gen", false, ""},
    {"sortword", "{\nsort additive\n{\nmap img.tga\n}\n}", 10, {0x100}, {RGBGEN_IDENTITY_LIGHTING},
     {ALPHAGEN_IDENTITY}, 0, "gen", false, ""},
    {"sortjunk", "{\nsort junk\n{\nmap img.tga\n}\n}", 3, {0x100}, {RGBGEN_IDENTITY_LIGHTING}, {ALPHAGEN_IDENTITY},
     0, "gen", false, ""},
    {"decal", "{\npolygonOffset\n{\nmap img.tga\nblendfunc blend\n}\n}", 4, {0x65}, {RGBGEN_IDENTITY_LIGHTING},
     {ALPHAGEN_IDENTITY}, 0, "gen", false, ""},
    {"portal", "{\nportal\n{\nmap img.tga\n}\n}", 1, {0x100}, {RGBGEN_IDENTITY_LIGHTING}, {ALPHAGEN_IDENTITY}, 0,
     "gen", false, ""},
    {"modulate",
     "{\n{\nmap img.tga\nrgbGen identity\n}\n{\nmap img2.tga\nblendfunc filter\nrgbGen identity\n}\n}", 3, {0x100},
     {RGBGEN_IDENTITY}, {ALPHAGEN_IDENTITY}, GL_MODULATE, "gen", false, ""},
    {"additive", "{\n{\nmap img.tga\nrgbGen identity\n}\n{\nmap img2.tga\nblendfunc add\nrgbGen identity\n}\n}", 3,
     {0x100}, {RGBGEN_IDENTITY}, {ALPHAGEN_IDENTITY}, GL_ADD, "gen", false, ""},
    {"twopass", "{\n{\nmap img.tga\n}\n{\nmap img2.tga\nblendfunc filter\n}\n}", 3, {0x100, 0x13},
     {RGBGEN_IDENTITY_LIGHTING, RGBGEN_IDENTITY}, {ALPHAGEN_IDENTITY, ALPHAGEN_IDENTITY}, 0, "gen", false, ""},
    {"fogblend", "{\n{\nmap img.tga\nblendfunc blend\n}\n{\nmap img2.tga\nblendfunc GL_ONE GL_ONE_MINUS_SRC_ALPHA\n}\n}",
     9, {0x65, 0x62}, {RGBGEN_IDENTITY_LIGHTING, RGBGEN_IDENTITY_LIGHTING}, {ALPHAGEN_IDENTITY, ALPHAGEN_IDENTITY}, 0,
     "gen", false, ""},
    {"sky", "{\nskyparms env 256 -\n{\nmap img.tga\n}\n}", 2, {0x100}, {RGBGEN_IDENTITY_LIGHTING},
     {ALPHAGEN_IDENTITY}, 0, "sky", false, ""},
    {"halfsky", "{\nskyparms env\n}", 7, {}, {}, {}, 0, "gen", true,
     "WARNING: 'skyParms' missing parameter in shader 'NAME'\n"},
    {"fogvolume", "{\nsurfaceparm fog\nfogparms ( 1 0.5 0 ) 128\n}", 7, {}, {}, {}, 0, "gen", false, ""},
    {"unknownparm", "{\nsurfaceparm nonsense\n{\nmap img.tga\n}\n}", 3, {0x100}, {RGBGEN_IDENTITY_LIGHTING},
     {ALPHAGEN_IDENTITY}, 0, "gen", false, ""},
    {"empty", "{\n}", 7, {}, {}, {}, 0, "gen", true, ""},
    {"noimage", "{\n{\nmap nothere.tga\n}\n}", 7, {}, {}, {}, 0, "gen", true,
     "WARNING: R_FindImageFile could not find 'nothere.tga' in shader 'NAME'\n"},
    {"white", "{\n{\nmap $whiteimage\nrgbGen const ( 2 0 -1 )\nalphaGen const 0.5\n}\n}", 3, {0x100},
     {RGBGEN_CONST}, {ALPHAGEN_CONST}, 0, "gen", false, ""},
    {"detail", "{\n{\nmap img.tga\n}\n{\nmap img2.tga\nblendfunc GL_DST_COLOR GL_SRC_COLOR\ndetail\n}\n}", 3,
     {0x100, 0x33}, {RGBGEN_IDENTITY_LIGHTING, RGBGEN_IDENTITY}, {ALPHAGEN_IDENTITY, ALPHAGEN_IDENTITY}, 0, "gen",
     false, ""},
};

// The parameter chooses where the scripts lie: false for loose files, true for a pk3.
class FinishedShaderTest : public ShaderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FinishedShaderTest, ScriptsFinishAsTheRulesSay) {
  // The leading comment line checks that the script scan skips comments before the first shader
  // name.
  std::string text = "// finished records\n";
  // All rows share one script file, so a body that the scanner misreads would also disturb the
  // rows after it.
  for (const finishedrow_t& row : finishedRows) text += std::string(row.name) + "\n" + row.body + "\n";
  WriteScripts({{"scripts/rows.shader", text}}, GetParam());
  ASSERT_TRUE(Start());
  for (const finishedrow_t& row : finishedRows) {
    SCOPED_TRACE(row.name);
    std::string warnings;
    const shaderrec_t* shader = Make(row.name, LMKIND_NONE, &warnings);
    // The comparison is exact, so a row with an empty text also proves that its shader is made
    // without any warning.
    EXPECT_EQ(warnings, Replace(row.warnings, "NAME", row.name));
    EXPECT_EQ(shader->isDefaulted, row.defaulted ? 1 : 0);
    EXPECT_EQ(shader->fromScript, row.defaulted ? 0 : 1);
    EXPECT_EQ(shader->sort, row.sort);
    // This has to be an ASSERT: the loop below uses the count to index the row's lists, and a
    // wrong count would read past their end.
    ASSERT_EQ(shader->stageCount, static_cast<int>(row.states.size()));
    for (int i = 0; i < shader->stageCount; i++) {
      EXPECT_EQ(shader->stages[i]->glStateWord, row.states[i]) << "stage " << i;
      EXPECT_EQ(shader->stages[i]->rgbGen, row.rgbGens[i]) << "stage " << i;
      EXPECT_EQ(shader->stages[i]->alphaGen, row.alphaGens[i]) << "stage " << i;
      EXPECT_EQ(shader->stages[i]->bundle[0].tcGen, TEXGEN_TEXTURE) << "stage " << i;
    }
    // The stage list ends with a null pointer. For a collapsed shader this also proves that the
    // second script stage is gone: modulate has two stages in its script but a count of 1, so slot
    // 1 must be empty.
    EXPECT_EQ(shader->stages[shader->stageCount], nullptr);
    EXPECT_EQ(shader->collapseEnv, row.collapseEnv);
    EXPECT_STREQ(IteratorName(shader->stageIterator), row.iterator);
    // The same name gives the same shader again, and its handle only when it did not fail.
    EXPECT_EQ(R_FindOrCreateShader(row.name, LMKIND_NONE, 1), shader);
    // Handle 0 is the default shader's index, so a caller can take 0 as "not found" and still draw
    // something.
    EXPECT_EQ(RE_RegisterShaderForLightmap(row.name, LMKIND_NONE), row.defaulted ? 0 : shader->index);
  }

  // Details the columns do not show.
  const shaderrec_t* white = R_FindOrCreateShader("white", LMKIND_NONE, 1);
  EXPECT_EQ(white->stages[0]->bundle[0].image[0], rimg.whiteImage);
  // The script says const ( 2 0 -1 ) with alpha 0.5. 255 x 2 is 510, whose low 8 bits are 254; 0
  // stays 0; -255 has the low 8 bits 1; and 127.5 is cut to 127. Clamping the values instead would
  // give 255 and 0 for the first and third.
  EXPECT_EQ(std::vector<int>(white->stages[0]->fixedColor, white->stages[0]->fixedColor + 4),
            (std::vector<int>{254, 0, 1, 127}))
      << "255 x value truncated, its low 8 bits kept";
  const shaderrec_t* modulate = R_FindOrCreateShader("modulate", LMKIND_NONE, 1);
  // Collapsing moves the second stage's image into the second bundle of the first stage, and the
  // first image keeps its place.
  EXPECT_STREQ(modulate->stages[0]->bundle[1].image[0]->name, "img2.tga");
  EXPECT_STREQ(modulate->stages[0]->bundle[0].image[0]->name, "img.tga");
  const shaderrec_t* fogblend = R_FindOrCreateShader("fogblend", LMKIND_NONE, 1);
  // The fog adjustment follows from the blend function: blend fades only alpha, GL_ONE
  // GL_ONE_MINUS_SRC_ALPHA fades colour and alpha together, and add fades only colour.
  EXPECT_EQ(fogblend->stages[0]->fogColorAdjust, FOGADJ_ALPHA);
  EXPECT_EQ(fogblend->stages[1]->fogColorAdjust, FOGADJ_RGBA);
  EXPECT_EQ(R_FindOrCreateShader("add", LMKIND_NONE, 1)->stages[0]->fogColorAdjust, FOGADJ_RGB);
  EXPECT_EQ(R_FindOrCreateShader("plain", LMKIND_NONE, 1)->fogPassKind, FOGPASS_EQUAL);
  const shaderrec_t* fog = R_FindOrCreateShader("fogvolume", LMKIND_NONE, 1);
  // A fog volume has no stages of its own, yet it still gets a fog pass, and with a different
  // depth comparison from the opaque surface above.
  EXPECT_EQ(fog->fogPassKind, FOGPASS_LE);
  EXPECT_EQ(fog->contentFlags, 0x40);
  // 0.5 and 128 have exact float values, so comparing with plain equality is fine here.
  EXPECT_EQ(fog->fogParms.color[1], 0.5f);
  EXPECT_EQ(fog->fogParms.opaqueDepth, 128.0f);
  const shaderrec_t* sky = R_FindOrCreateShader("sky", LMKIND_NONE, 1);
  EXPECT_EQ(sky->isSky, 1);
  EXPECT_EQ(sky->sky.cloudLayerHeight, 256.0f);
  // The script names "env" for the far box but no such images exist. The row above expects no
  // warning for that, so the replacement happens silently.
  EXPECT_EQ(sky->sky.farBoxImages[0], rimg.defaultImage) << "a missing side is the default image";
  // A "-" in skyparms means no box, which leaves the pointer null instead of using the default
  // image.
  EXPECT_EQ(sky->sky.nearBoxImages[0], nullptr);
  // An unknown surfaceparm sets no flag and, as its row shows, prints nothing.
  EXPECT_EQ(R_FindOrCreateShader("unknownparm", LMKIND_NONE, 1)->surfaceFlags, 0);
}

INSTANTIATE_TEST_SUITE_P(LooseAndPacked, FinishedShaderTest, ::testing::Bool());

// A stage or general keyword that only warns (or fails the shader), with its message.
struct warningrow_t {
  const char* body;  // inside the shader's braces
  const char* warnings;
  // True when the mistake costs the whole shader, false when only the faulty setting is lost and
  // the shader stays usable.
  bool defaulted;
};

// These are macros and not constants because only string literals next to each other are joined by
// the compiler, which lets NINE_STAGES stand directly in a table row.
#define ONE_STAGE "{\nmap img.tga\n}\n"
#define NINE_STAGES ONE_STAGE ONE_STAGE ONE_STAGE ONE_STAGE ONE_STAGE ONE_STAGE ONE_STAGE ONE_STAGE ONE_STAGE

// The rows show which mistakes are fatal. An unknown keyword fails the shader, and so does a
// missing word after map, clampmap, animMap, videoMap, alphaFunc or depthfunc. Bad or missing
// values for rgbGen, alphaGen, tcGen, tcMod, cull, sort and deformVertexes only warn. A stage
// without an image warns as well but does not default the shader. The last row holds keywords that
// are accepted and skipped without a message.
const warningrow_t warningRows[] = {
    {"bogus 1\n{\nmap img.tga\n}", "WARNING: unknown general shader parameter 'bogus' in 'NAME'\n", true},
    {"{\nmap img.tga\nbogus\n}", "WARNING: unknown parameter 'bogus' in shader 'NAME'\n", true},
    {"{\nmap\n}", "WARNING: missing parameter for 'map' keyword in shader 'NAME'\n", true},
    {"{\nclampmap\n}", "WARNING: missing parameter for 'clampmap' keyword in shader 'NAME'\n", true},
    {"{\nanimMap\n}", "WARNING: missing parameter for 'animMmap' keyword in shader 'NAME'\n", true},
    {"{\nvideoMap\n}", "WARNING: missing parameter for 'videoMmap' keyword in shader 'NAME'\n", true},
    {"{\nmap img.tga\nalphaFunc\n}", "WARNING: missing parameter for 'alphaFunc' keyword in shader 'NAME'\n", true},
    {"{\nmap img.tga\nalphaFunc GT1\n}", "WARNING: invalid alphaFunc name 'GT1' in shader 'NAME'\n", false},
    {"{\nmap img.tga\ndepthfunc\n}", "WARNING: missing parameter for 'depthfunc' keyword in shader 'NAME'\n", true},
    {"{\nmap img.tga\ndepthfunc less\n}", "WARNING: unknown depthfunc 'less' in shader 'NAME'\n", false},
    {"{\nmap img.tga\nblendfunc\n}", "WARNING: missing parm for blendFunc in shader 'NAME'\n", false},
    {"{\nmap img.tga\nrgbGen\n}", "WARNING: missing parameters for rgbGen in shader 'NAME'\n", false},
    {"{\nmap img.tga\nrgbGen bright\n}", "WARNING: unknown rgbGen parameter 'bright' in shader 'NAME'\n", false},
    {"{\nmap img.tga\nrgbGen const ( 0.5\n}", "WARNING: missing vector element in shader 'NAME'\n", false},
    {"{\nmap img.tga\nrgbGen const 0.5\n}", "WARNING: missing parenthesis in shader 'NAME'\n", false},
    {"{\nmap img.tga\nrgbGen wave\n}", "WARNING: missing waveform parm in shader 'NAME'\n", false},
    {"{\nmap img.tga\nrgbGen wave cosine 0 1 0 1\n}", "WARNING: invalid genfunc name 'cosine' in shader 'NAME'\n",
     false},
    {"{\nmap img.tga\nrgbGen wave sin 0 1\n}", "WARNING: missing waveform parm in shader 'NAME'\n", false},
    {"{\nmap img.tga\nalphaGen\n}", "WARNING: missing parameters for alphaGen in shader 'NAME'\n", false},
    {"{\nmap img.tga\nalphaGen bright\n}", "WARNING: unknown alphaGen parameter 'bright' in shader 'NAME'\n", false},
    {"{\nmap img.tga\nalphaGen portal\n}",
     "WARNING: missing range parameter for alphaGen portal in shader 'NAME', defaulting to 256\n", false},
    {"{\nmap img.tga\ntcGen\n}", "WARNING: missing texgen parm in shader 'NAME'\n", false},
    {"{\nmap img.tga\ntcGen sphere\n}", "WARNING: unknown texgen parm in shader 'NAME'\n", false},
    {"{\nmap img.tga\ntcMod spin 1\n}", "WARNING: unknown tcMod 'spin' in shader 'NAME'\n", false},
    {"{\nmap img.tga\ntcMod turb\n}", "WARNING: missing tcMod turb parms in shader 'NAME'\n", false},
    {"{\nmap img.tga\ntcMod turb 0 1\n}", "WARNING: missing tcMod turb in shader 'NAME'\n", false},
    {"{\nmap img.tga\ntcMod scale 1\n}", "WARNING: missing scale parms in shader 'NAME'\n", false},
    {"{\nmap img.tga\ntcMod scroll 1\n}", "WARNING: missing scale scroll parms in shader 'NAME'\n", false},
    {"{\nmap img.tga\ntcMod stretch sin 0 1\n}", "WARNING: missing stretch parms in shader 'NAME'\n", false},
    {"{\nmap img.tga\ntcMod transform 1 0 0 1 0\n}", "WARNING: missing transform parms in shader 'NAME'\n", false},
    {"{\nmap img.tga\ntcMod rotate\n}", "WARNING: missing tcMod rotate parms in shader 'NAME'\n", false},
    {"deformVertexes\n{\nmap img.tga\n}", "WARNING: missing deform parm in shader 'NAME'\n", false},
    {"deformVertexes twist\n{\nmap img.tga\n}",
     "WARNING: unknown deformVertexes subtype 'twist' found in shader 'NAME'\n", false},
    {"deformVertexes bulge 1 2\n{\nmap img.tga\n}",
     "WARNING: missing deformVertexes bulge parm in shader 'NAME'\n", false},
    {"deformVertexes wave 0 sin 0 1 0 1\n{\nmap img.tga\n}",
     "WARNING: illegal div value of 0 in deformVertexes command for shader 'NAME'\n", false},
    {"deformVertexes wave\n{\nmap img.tga\n}", "WARNING: missing deformVertexes parm in shader 'NAME'\n", false},
    {"deformVertexes normal 1\n{\nmap img.tga\n}", "WARNING: missing deformVertexes parm in shader 'NAME'\n", false},
    {"deformVertexes move 1 2\n{\nmap img.tga\n}", "WARNING: missing deformVertexes parm in shader 'NAME'\n", false},
    {"deformVertexes autosprite\ndeformVertexes autosprite2\ndeformVertexes text0\ndeformVertexes text1\n{\nmap "
     "img.tga\n}",
     "WARNING: MAX_SHADER_DEFORMS in 'NAME'\n", false},
    {"sort\n{\nmap img.tga\n}", "WARNING: missing sort parameter in shader 'NAME'\n", false},
    {"cull\n{\nmap img.tga\n}", "WARNING: missing cull parms in shader 'NAME'\n", false},
    {"cull sideways\n{\nmap img.tga\n}", "WARNING: invalid cull parm 'sideways' in shader 'NAME'\n", false},
    {"fogParms ( 1 1 1 )\nsurfaceparm fog", "WARNING: missing parm for 'fogParms' keyword in shader 'NAME'\n", false},
    {"fogParms ( 1 1 ) 5\nsurfaceparm fog", "WARNING: missing parenthesis in shader 'NAME'\n", true},
    {"skyparms\n", "WARNING: 'skyParms' missing parameter in shader 'NAME'\n", true},
    {"skyparms - 0\n", "WARNING: 'skyParms' missing parameter in shader 'NAME'\n", true},
    {NINE_STAGES, "WARNING: too many stages in shader NAME\n", true},
    {"{\n}", "Shader NAME has a stage with no image\n", false},
    {"yeroptions whatever ( 1 2\nkvmap_options 1 2 3\ntesssize 4\nlight 1\n{\nmap img.tga\n}", "", false},
};

TEST_F(ShaderTest, EveryMessageOfTheScriptLanguage) {
  std::string text;
  for (size_t i = 0; i < std::size(warningRows); i++) {
    // The row's index becomes the shader name, w0, w1 and so on, so rows may be added or moved
    // without inventing names.
    text += "w" + std::to_string(i) + "\n{\n" + warningRows[i].body + "\n}\n";
  }
  // A stage without its end, and (on a second start) a body without its end, at the end of
  // all text.
  files.Write("scripts/warn.shader", text + "openstage\n{\n{\nmap img.tga\n");
  ASSERT_TRUE(Start());
  for (size_t i = 0; i < std::size(warningRows); i++) {
    const std::string name = "w" + std::to_string(i);
    SCOPED_TRACE(warningRows[i].body);
    std::string warnings;
    const shaderrec_t* shader = Make(name.c_str(), LMKIND_NONE, &warnings);
    // The message must match letter for letter, including spelling and the final line break, so a
    // changed text in the renderer needs the same change in its row.
    EXPECT_EQ(warnings, Replace(warningRows[i].warnings, "NAME", name));
    EXPECT_EQ(shader->isDefaulted, warningRows[i].defaulted ? 1 : 0);
  }
  std::string warnings;
  EXPECT_TRUE(Make("openstage", LMKIND_NONE, &warnings)->isDefaulted);
  EXPECT_EQ(warnings, "WARNING: no matching '}' found\n");

  // The scripts are read when the renderer starts, so it has to be shut down before the changed
  // file can take effect.
  re->shutdown(0);
  // The two unfinished shaders need separate starts because each must be the last text of the
  // file. Anything after a missing brace would be read as part of the open shader.
  files.Write("scripts/warn.shader", text + "openbody\n{\nsurfaceparm fog\n");
  ASSERT_TRUE(Start());
  EXPECT_TRUE(Make("openbody", LMKIND_NONE, &warnings)->isDefaulted);
  EXPECT_EQ(warnings, "WARNING: no concluding '}' in shader openbody\n");
}

TEST_F(ShaderTest, ModifiersDeformsAndAnimationsTakeTheirSlots) {
  files.Write("scripts/slots.shader",
              "mods\n{\n{\nmap img.tga\ntcMod scale 2 3\ntcMod scroll 0.5 -1\ntcMod rotate 30\n}\n}\n"
              "deforms\n{\ndeformVertexes text9\ndeformVertexes textures\ndeformVertexes text3\n{\nmap img.tga\n}\n}\n"
              "frames\n{\n{\nanimMap 10 a1 a2 a3 a4 a5 a6 a7 a8 a9\n}\n}\n"
              "fifth\n{\n{\nmap img.tga\ntcMod scale 1 1\ntcMod scale 1 1\ntcMod scale 1 1\ntcMod scale 1 1\n"
              "tcMod scale 1 1\n}\n}\n"
              "long\n{\n{\nmap img.tga\ntcMod scroll 1 2 " + std::string(1000, 'x') + " " + std::string(1000, 'y') +
                  "\n}\n}\n"
                  "partial\n{\n{\nmap img.tga\nrgbGen const ( 0.5\n}\n}\n");
  ASSERT_TRUE(Start());
  const texbundle_t& mods = Make("mods")->stages[0]->bundle[0];
  // Each tcMod takes the next slot in script order, and the slots are checked in that order below.
  ASSERT_EQ(mods.texModCount, 3);
  EXPECT_EQ(mods.texModList[0].type, TCMOD_SCALE);
  EXPECT_EQ(mods.texModList[0].scale[0], 2.0f) << "the slot holds what was read";
  EXPECT_EQ(mods.texModList[1].type, TCMOD_SCROLL);
  EXPECT_EQ(mods.texModList[1].scroll[1], -1.0f);
  EXPECT_EQ(mods.texModList[2].degreesPerSecond, 30.0f);

  const shaderrec_t* deforms = Make("deforms");
  // Three deforms fill the list. A fourth is refused with the MAX_SHADER_DEFORMS warning in the
  // table above.
  ASSERT_EQ(deforms->deformCount, 3);
  // Only the character after "text" is looked at. In text9 and textures it is "9" and "u", neither
  // of which is accepted, so both fall back to the first text slot, while text3 gives the slot
  // three further on.
  EXPECT_EQ(deforms->deforms[0].deformation, DEFORMV_TEXT0);
  EXPECT_EQ(deforms->deforms[1].deformation, DEFORMV_TEXT0);
  EXPECT_EQ(deforms->deforms[2].deformation, DEFORMV_TEXT0 + 3);

  const texbundle_t& frames = Make("frames")->stages[0]->bundle[0];
  EXPECT_EQ(frames.frameImageCount, 8) << "a ninth frame is read and dropped";
  EXPECT_EQ(frames.framesPerSecond, 10.0f);
  // The script names its frames without an extension. The file a8.tga is found all the same, and
  // the image keeps the name as the script wrote it.
  EXPECT_STREQ(frames.image[7]->name, "a8");

  // The joined rest of a long line stays inside its buffer; what fits is read.
  const texbundle_t& joined = Make("long")->stages[0]->bundle[0];
  ASSERT_EQ(joined.texModCount, 1);
  EXPECT_EQ(joined.texModList[0].type, TCMOD_SCROLL);
  // The two words of 1000 characters stand behind the numbers of "scroll 1 2", so both numbers are
  // read before the line has to be cut.
  EXPECT_EQ(joined.texModList[0].scroll[1], 2.0f);

  // The components a malformed const colour leaves unread are 0.
  const stagerec_t* partial = Make("partial")->stages[0];
  // 0.5 becomes 127 as in the white shader above. The text ends before green and blue, which must
  // not hold leftover values.
  EXPECT_EQ(std::vector<int>(partial->fixedColor, partial->fixedColor + 3), (std::vector<int>{127, 0, 0}));

  // A fifth modifier in one stage is the one error of the language.
  EXPECT_EQ(ErrorLevel([&] { Make("fifth"); }), ERRC_DROP);
  EXPECT_EQ(LastError(), "ERROR: too many tcMod stages in shader 'fifth'\n");
}

TEST_F(ShaderTest, ScaleWithOneNumberLeavesASlotThatStopsTheList) {
  files.Write("scripts/stop.shader", "stop\n{\n{\nmap img.tga\ntcMod scale 2\ntcMod scroll 1 1\n}\n}\n");
  ASSERT_TRUE(Start());
  const texbundle_t& bundle = Make("stop")->stages[0]->bundle[0];
  ASSERT_EQ(bundle.texModCount, 2);
  // "tcMod scale 2" takes its slot before its values are read, and the type is set only after both
  // are there. The slot is therefore counted but stays TCMOD_NONE, and the scroll behind it goes
  // into slot 1, not slot 0.
  EXPECT_EQ(bundle.texModList[0].type, TCMOD_NONE);
  EXPECT_EQ(bundle.texModList[1].type, TCMOD_SCROLL);
}

TEST_F(ShaderTest, ImplicitShadersFollowTheirLightmapKind) {
  struct row_t {
    int lightmap;
    std::vector<uint32_t> states;
    std::vector<int> rgbGens;
    // Only the first stage's alphaGen is compared, so one value is enough even for the row with
    // two passes.
    int alphaGen;
  };
  // The white lightmap keeps two passes because their rgbGens differ, while a real lightmap uses
  // identity for both and fits into one.
  const row_t rows[] = {
      {LMKIND_NONE, {0x100}, {RGBGEN_LIGHTING_DIFFUSE}, ALPHAGEN_IDENTITY},
      {LMKIND_VERTEX, {0x100}, {RGBGEN_EXACT_VERTEX}, ALPHAGEN_SKIP},
      {LMKIND_2D, {0x10065}, {RGBGEN_VERTEX}, ALPHAGEN_VERTEX},
      {LMKIND_WHITE, {0x100, 0x13}, {RGBGEN_IDENTITY_LIGHTING, RGBGEN_IDENTITY}, ALPHAGEN_IDENTITY},
      {1, {0x100}, {RGBGEN_IDENTITY}, ALPHAGEN_IDENTITY},  // lightmap, collapsed
  };
  ASSERT_TRUE(Start());
  // Two built-in images stand in for a level's lightmaps, so no map has to be loaded. They are
  // different images, so the check for lightmap 1 can tell that the right one was taken.
  imagerec_t* lightmaps[2] = {rimg.whiteImage, rimg.defaultImage};
  // The first value is the number of lightmaps, which makes 0 and 1 the valid lightmap numbers.
  rshaderLevel = rshaderlevel_t{2, lightmaps, nullptr};
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.lightmap);
    const shaderrec_t* shader = Make("pic.tga", row.lightmap);
    EXPECT_EQ(Make("pic", row.lightmap), shader) << "the extension is stripped";
    EXPECT_FALSE(shader->isDefaulted);
    EXPECT_FALSE(shader->fromScript);
    EXPECT_STREQ(shader->name, "pic");
    // The lightmap kind belongs to a shader's identity: the same name gives a separate record for
    // each row.
    EXPECT_EQ(shader->lightmapRef, row.lightmap);
    ASSERT_EQ(shader->stageCount, static_cast<int>(row.states.size()));
    for (int i = 0; i < shader->stageCount; i++) {
      EXPECT_EQ(shader->stages[i]->glStateWord, row.states[i]);
      EXPECT_EQ(shader->stages[i]->rgbGen, row.rgbGens[i]);
    }
    EXPECT_EQ(shader->stages[0]->alphaGen, row.alphaGen);
  }
  const shaderrec_t* lit = Make("pic", 1);
  // The picture is multiplied by the lightmap in a single pass, as in the modulate script.
  EXPECT_EQ(lit->collapseEnv, GL_MODULATE);
  EXPECT_EQ(lit->stages[0]->bundle[1].image[0], rimg.defaultImage) << "the lightmap moves to the second unit";
  EXPECT_EQ(lit->stages[0]->bundle[1].tcGen, TEXGEN_LIGHTMAP);
  EXPECT_STREQ(lit->stages[0]->bundle[0].image[0]->name, "pic.tga");

  // A lightmap number not below the level's count is vertex lighting.
  EXPECT_EQ(Make("pic", 2), Make("pic", LMKIND_VERTEX));
  // The level record points at the local array above, so it is cleared before that array goes out
  // of scope.
  rshaderLevel = rshaderlevel_t{};

  // A name that failed answers for every lightmap with the same defaulted shader.
  const shaderrec_t* missing = Make("missing", LMKIND_2D);
  EXPECT_TRUE(missing->isDefaulted);
  // Make has cleared the messages, so this is the only developer message printed for the missing
  // shader.
  EXPECT_EQ(host.Printed(RPRINT_DEVELOPER), "Couldn't find image file for shader missing\n");
  EXPECT_EQ(Make("missing", LMKIND_NONE), missing);
  EXPECT_EQ(Make("missing", 0), missing);
  EXPECT_EQ(RE_RegisterShaderMipmapped("missing"), 0);
}

TEST_F(ShaderTest, FastPathIteratorsWhenAskedFor) {
  // This has to be set before Start. Without it the same kinds of shaders use the generic
  // iterator, as the "gen" column of the finished rows shows.
  Set("r_ignoreFastPath", "0");
  ASSERT_TRUE(Start());
  imagerec_t* lightmaps[1] = {rimg.whiteImage};
  rshaderLevel = rshaderlevel_t{1, lightmaps, nullptr};
  // A single diffuse-lit pass takes the vertex-lit path and a collapsed lightmap pass takes the
  // multitexture path. The 2D shader is blended and coloured by vertex, fits neither, and stays
  // generic.
  EXPECT_STREQ(IteratorName(Make("pic", LMKIND_NONE)->stageIterator), "vlt");
  EXPECT_STREQ(IteratorName(Make("pic", 0)->stageIterator), "lmmt");
  EXPECT_STREQ(IteratorName(Make("pic", LMKIND_2D)->stageIterator), "gen");
  rshaderLevel = rshaderlevel_t{};
}

TEST_F(ShaderTest, LatchedSwitchesChangeTheCollapses) {
  struct row_t {
    const char* cvar;
    const char* value;
    int passes;
    int collapseEnv;
    uint32_t state0;
    int rgbGen0;
  };
  // With all switches at their usual values the script below would collapse to one pass with
  // GL_ADD, like the additive row. Each row turns one switch and blocks that in its own way: the
  // first two keep both passes, vertex lighting reduces the shader to one diffuse-lit pass, and
  // without detail textures the second stage is dropped, leaving nothing to collapse.
  const row_t rows[] = {
      {"r_ext_multitexture", "0", 2, 0, 0x100, RGBGEN_IDENTITY},  // two passes without multitexture
      {"r_ext_texture_env_add", "0", 2, 0, 0x100, RGBGEN_IDENTITY},
      {"r_vertexLight", "1", 1, 0, 0x100, RGBGEN_LIGHTING_DIFFUSE},
      {"r_detailtextures", "0", 1, 0, 0x100, RGBGEN_IDENTITY},
  };
  files.Write("scripts/two.shader",
              "two\n{\n{\nmap img.tga\nrgbGen identity\n}\n{\nmap img2.tga\nblendfunc add\nrgbGen identity\ndetail\n}\n}\n");
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.cvar);
    // The switches are latched, so a new value counts only from the next start. That is why each
    // row starts and shuts down the renderer.
    Set(row.cvar, row.value);
    ASSERT_TRUE(Start());
    const shaderrec_t* shader = Make("two");
    EXPECT_EQ(shader->stageCount, row.passes);
    EXPECT_EQ(shader->collapseEnv, row.collapseEnv);
    EXPECT_EQ(shader->stages[0]->glStateWord, row.state0);
    EXPECT_EQ(shader->stages[0]->rgbGen, row.rgbGen0);
    re->shutdown(0);
    // Puts the switch back so that the next row changes only its own. r_vertexLight is normally 0,
    // the other three 1. Making one side a std::string compares the text and not the pointers.
    Set(row.cvar, row.cvar == std::string("r_vertexLight") ? "0" : "1");
  }
}

TEST_F(ShaderTest, TheLastListedFileWinsAndBadFilesAreDropped) {
  // A pk3 lists its members in the order zip wrote them.
  PackScripts({{"scripts/a.shader", "twice\n{\nsort 5\n{\nmap img.tga\n}\n}\n"},
               {"scripts/b.shader", "twice\n{\nsort 6\n{\nmap img.tga\n}\n}\n"},
               {"scripts/c.shader", "broken\nnot-a-brace\n{\n}\n"}});
  ASSERT_TRUE(Start());
  // The messages of Start are checked before the first Make, which would clear them. The missing
  // brace after "broken" drops the whole file c.shader, while the other two files stay in use.
  EXPECT_EQ(host.Printed(RPRINT_WARNING), "WARNING: Bad shader file scripts/c.shader has incorrect syntax.\n");
  // a.shader says 5 and b.shader says 6, so the value shows which file was used.
  EXPECT_EQ(Make("twice")->sort, 6.0f);
  EXPECT_TRUE(Make("broken")->isDefaulted) << "no script and no image";
  EXPECT_NE(host.Printed(RPRINT_DEVELOPER).find("Couldn't find image file for shader broken\n"), std::string::npos);
}

TEST_F(ShaderTest, NamesHashWithoutCaseOrExtensionAndSignedBytes) {
  struct row_t {
    const char* name;
    int size;
  };
  // The first two names differ only in case, slashes and extension. The third has bytes above 127,
  // which count as negative numbers. The sizes must be powers of two because the hash is cut with
  // a mask.
  const row_t rows[] = {{"textures/base/wall", 1024}, {"TEXTURES\\Base\\Wall.tga", 1024},
                        {"\xe9t\xe9", 2048}, {"", 1024}};
  for (const row_t& row : rows) {
    // The reference: each byte as a signed value, times its place + 119, summed in 64 bits.
    int64_t sum = 0;
    for (int i = 0; row.name[i] && row.name[i] != '.'; i++) {
      // The sign matters: byte 0xe9 counts as -23. For the third name the sum is -23 x 119 + 116 x
      // 120 - 23 x 121 = 8400. Folding in 8400 >> 10 = 8 gives 8408, and the low 11 bits of that
      // are 216. With unsigned bytes the result would be 148.
      int c = static_cast<signed char>(row.name[i]);
      if (c >= 'A' && c <= 'Z') c += 32;
      if (c == '\\') c = '/';
      sum += static_cast<int64_t>(c) * (i + 119);
    }
    // The sum is cut to 32 bits and made signed again before folding, so that the right shifts of
    // a negative sum carry its sign along.
    const int32_t folded = static_cast<int32_t>(static_cast<uint32_t>(sum));
    const int expected = (folded ^ (folded >> 10) ^ (folded >> 20)) & (row.size - 1);
    EXPECT_EQ(R_ShaderNameHash(row.name, row.size), expected) << row.name;
  }
  EXPECT_EQ(R_ShaderNameHash("textures/base/wall", 1024), R_ShaderNameHash("TEXTURES\\Base\\Wall.tga", 1024));
}

TEST_F(ShaderTest, RegistryEdges) {
  ASSERT_TRUE(Start());
  // Failed registrations return handle 0, so the default shader must be the first one made.
  EXPECT_EQ(rsh.defaultShader->index, 0);
  EXPECT_STREQ(rsh.defaultShader->name, "<default>");
  EXPECT_STREQ(rsh.shadowShader->name, "<stencil shadow>");
  EXPECT_EQ(rsh.shadowShader->sort, SS_STENCIL_SHADOW);
  EXPECT_STREQ(rsh.flareShader->name, "flareShader");
  // Without a script or an image the flare shader still exists as a record, but a defaulted one.
  EXPECT_TRUE(rsh.flareShader->isDefaulted);
  EXPECT_EQ(R_FindOrCreateShader("", LMKIND_NONE, 1), rsh.defaultShader);

  host.ClearPrinted();
  // A name of 64 characters is already too long. It gives handle 0 and exactly one message.
  const std::string longName(64, 'n');
  EXPECT_EQ(RE_RegisterShaderMipmapped(longName.c_str()), 0);
  EXPECT_EQ(host.Printed(RPRINT_ALL), "Shader name exceeds MAX_YPATH\n");
  // The count is the first handle not in use, so this and -1 test both ends of the valid range.
  EXPECT_EQ(R_GetShaderByHandle(rsh.count), rsh.defaultShader);
  EXPECT_EQ(R_GetShaderByHandle(-1), rsh.defaultShader);
  EXPECT_EQ(host.Printed(RPRINT_WARNING),
            Com_TempFormat("R_GetShaderByHandle: out of range hShader '%d'\n"
                           "R_GetShaderByHandle: out of range hShader '-1'\n",
                           rsh.count));
  const rhandle_t pic = RE_RegisterShaderUnmipped("pic");
  // Lookup ignores case and extension just as registration does, so PIC.jpg finds "pic".
  EXPECT_EQ(R_LookupShaderByName("PIC.jpg"), R_GetShaderByHandle(pic));
  EXPECT_EQ(R_LookupShaderByName(nullptr), rsh.defaultShader);
  // An unknown name gives the default shader and not null, so callers can use the result without a
  // check.
  EXPECT_EQ(R_LookupShaderByName("none"), rsh.defaultShader);
}

TEST_F(ShaderTest, FlaresDrawWithoutFogAdjustOrDepthTest) {
  files.Write("scripts/flare.shader", "flareShader\n{\n{\nmap img.tga\nblendfunc add\n}\n}\n");
  // The flare shader is made during Start, so its script has to be written before.
  ASSERT_TRUE(Start());
  ASSERT_FALSE(rsh.flareShader->isDefaulted);
  EXPECT_EQ(rsh.flareShader->stages[0]->fogColorAdjust, FOGADJ_NONE);
  // The same script stage under an ordinary name gives 0x22 and FOGADJ_RGB, as the add row shows.
  // The extra bit here switches the depth test off.
  EXPECT_EQ(rsh.flareShader->stages[0]->glStateWord, 0x10022u);
}

// Queued draw surfaces keep pointing at their shaders when a new shader sorts before them,
// whatever commands stand before them in the list.
TEST_F(ShaderTest, ANewLowerSortRenumbersSlotsAndQueuedSurfaces) {
  files.Write("scripts/sorts.shader",
              "late\n{\nsort 10\n{\nmap img.tga\n}\n}\nearly\n{\nsort 4\n{\nmap img.tga\n}\n}\n");
  ASSERT_TRUE(Start());
  shaderrec_t* late = Make("late");
  // The slot is saved now because making "early" moves the shader, and the old number is needed to
  // work out the new one.
  const int lateSlot = late->sortSlot;
  EXPECT_EQ(rsh.bySort[lateSlot], late);

  re->beginFrame(0);
  re->drawPicRect(0, 0, 1, 1, 0, 0, 1, 1, late->index);
  // The search for queued surfaces must step over each kind of command by its own size. These
  // three are only reserved and not filled in, since the list is never run.
  ASSERT_TRUE(ReserveCommand<screenshotcmd_t>(RC_SCREENSHOT));
  ASSERT_TRUE(ReserveCommand<colormaskcmd_t>(RC_COLORMASK));
  ASSERT_TRUE(ReserveCommand<cleardepthcmd_t>(RC_CLEARDEPTH));
  // The first key refers to "late" and carries an entity, a fog number and a light bit, which must
  // come through unchanged. The second refers to slot 0, which lies before any slot that moves.
  // The queued command points at this array, so the change can be read here directly.
  sortedsurf_t surfaces[2] = {
      {static_cast<uint32_t>(lateSlot) << SORTKEY_SHADER_SHIFT | WORLD_ENTITY << SORTKEY_ENTITY_SHIFT | 3 << 2 | 1,
       nullptr},
      {0, nullptr}};
  R_QueueDrawSurfaces(surfaces, 2);

  const shaderrec_t* early = Make("early");
  EXPECT_LT(early->sortSlot, late->sortSlot);
  EXPECT_EQ(late->sortSlot, lateSlot + 1);
  EXPECT_EQ(rsh.bySort[late->sortSlot], late);
  EXPECT_EQ(surfaces[0].sortKey,
            static_cast<uint32_t>(lateSlot + 1) << SORTKEY_SHADER_SHIFT | WORLD_ENTITY << SORTKEY_ENTITY_SHIFT |
                3 << 2 | 1)
      << "the key behind screenshot, colour mask and clear-depth commands is moved too";
  EXPECT_EQ(surfaces[1].sortKey, 0u) << "keys before the new slot stay";
  // The order that must hold after each insert: bySort and sortSlot point at each other for every
  // shader, and the sort values never fall from one slot to the next.
  for (int i = 0; i < rsh.count; i++) {
    EXPECT_EQ(rsh.bySort[i]->sortSlot, i);
    if (i) {
      EXPECT_LE(rsh.bySort[i - 1]->sort, rsh.bySort[i]->sort);
    }
  }
  // Empties the command list, because it still points at the local surfaces array.
  tr.frameData[0]->commands.used = 0;
}

TEST_F(ShaderTest, RemapPointsEveryLightmapOfANameAtTheNewShader) {
  files.Write("scripts/remap.shader", "target\n{\n{\nmap img2.tga\n}\n}\n");
  ASSERT_TRUE(Start());
  // The order of these two calls matters: the vertex-lit shader is made last and is therefore the
  // newest one named "pic" in the second half of the test.
  shaderrec_t* twoD = Make("pic", LMKIND_2D);
  shaderrec_t* vertex = Make("pic", LMKIND_VERTEX);
  // "target" has not been asked for before, so remapping has to make it. The time offset comes as
  // text and is stored on the new shader, not on the old ones.
  R_RemapShader("pic", "target", "1.5");
  const shaderrec_t* target = R_LookupShaderByName("target");
  EXPECT_EQ(twoD->remapTarget, target);
  EXPECT_EQ(vertex->remapTarget, target);
  EXPECT_EQ(target->timeOffset, 1.5f);
  // The remap takes effect when a surface is started: the caller still passes the old shader, and
  // the tessellator gets its target.
  RB_StartSurface(twoD, 0);
  EXPECT_EQ(tess.shader, target);

  // To a name's own newest shader: that one draws as itself, the others as it.
  R_RemapShader("pic", "pic", nullptr);
  // A shader is never its own remap target. The pointer is null instead, which also removes the
  // earlier remap to "target".
  EXPECT_EQ(vertex->remapTarget, nullptr);
  EXPECT_EQ(twoD->remapTarget, vertex);
  host.ClearPrinted();
  // Either name may be the unknown one, and each case has its own message.
  R_RemapShader("nothing", "target", nullptr);
  R_RemapShader("pic", "nowhere", nullptr);
  EXPECT_EQ(host.Printed(RPRINT_WARNING),
            "WARNING: R_RemapShader: shader nothing not found\nWARNING: R_RemapShader: new shader nowhere not found\n");
}

TEST_F(ShaderTest, ShaderListByHandleOrSort) {
  files.Write("scripts/list.shader", "listed\n{\nsort 1\n{\nmap img.tga\n}\n}\n");
  ASSERT_TRUE(Start());
  Make("listed");
  Make("pic", LMKIND_2D);
  host.ClearPrinted();
  // EXEC_NOW runs the command at once, so its output is there on the next line.
  ri.executeText(EXEC_NOW, "shaderlist\n");
  const std::string byHandle = host.Printed(RPRINT_ALL);
  EXPECT_EQ(byHandle.substr(0, 24), "-----------------------\n");
  // Stage count, lightmap, collapse, script and iterator columns.
  EXPECT_NE(byHandle.find(std::string("1 ") + "  " + "      " + "  " + "gen " + ": <default>\n"), std::string::npos)
      << byHandle;
  // No script or image exists for projectionShadow, so it is listed with 0 stages and the
  // defaulted mark.
  EXPECT_NE(byHandle.find(std::string("0 ") + "  " + "      " + "  " + "gen " + ": projectionShadow (DEFAULTED)\n"),
            std::string::npos);
  // The "E" stands in the column for shaders made from a script, which is blank for the built-in
  // and implicit ones.
  EXPECT_NE(byHandle.find(std::string("1 ") + "  " + "      " + "E " + "gen " + ": listed\n"), std::string::npos);
  EXPECT_NE(byHandle.find(Com_TempFormat("%i total shaders\n------------------\n", rsh.count)), std::string::npos);
  // By handle the default shader comes first, since its index is 0.
  EXPECT_LT(byHandle.find("<default>"), byHandle.find("listed"));
  host.ClearPrinted();
  ri.executeText(EXEC_NOW, "shaderlist sorted\n");
  const std::string bySort = host.Printed(RPRINT_ALL);
  EXPECT_LT(bySort.find("listed"), bySort.find("<default>")) << "sort 1 lists before sort 3";
}

}  // namespace

namespace {

// The demo game's own scripts: every picture its client and console name registers cleanly.
TEST_F(ShaderTest, TheDemoGamesPicturesRegister) {
  std::ifstream in(TAZU_SOURCE_DIR "/demo/kvdemo/scripts/gfx.shader");
  // The test reads the real script from the source tree, so a moved or missing demo folder stops
  // it here.
  ASSERT_TRUE(in);
  files.Write("scripts/gfx.shader", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  // The script's font picture needs an image file of its own, which is written here in place of
  // the game's.
  WriteImage("gfx/2d/bigchars.tga", 256, 256);
  ASSERT_TRUE(Start());
  // Warnings from starting up are dropped, so the check at the end covers just the three
  // registrations.
  host.ClearPrinted();
  for (const char* name : {"white", "console", "gfx/2d/bigchars"}) {
    SCOPED_TRACE(name);
    const shaderrec_t* shader = R_GetShaderByHandle(RE_RegisterShaderMipmapped(name));
    // A failed registration gives handle 0 and so the default shader, whose name "<default>" fails
    // this check.
    EXPECT_STREQ(shader->name, name);
    EXPECT_TRUE(shader->fromScript);
    EXPECT_EQ(shader->stageCount, 1);
  }
  EXPECT_EQ(host.Printed(RPRINT_WARNING), "");
  EXPECT_EQ(R_LookupShaderByName("white")->stages[0]->bundle[0].image[0], rimg.whiteImage);
}

}  // namespace
