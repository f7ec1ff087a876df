// The renderer host: the import table handed to the renderer, the exchange of tables, the
// start of registration, and the engine services the renderer calls back.
#include <cstring>

#include "client/cl_cinematic.h"
#include "client/client_fixture.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/memory/hunk.h"
#include "common/memory/zone.h"
#include "common/print.h"

namespace {

using cltest::ClientTest;

// The tests run the client's side of the renderer against the fixture's recording renderer, which
// keeps the import table it receives and logs the calls made to it. Loading exchanges the two
// tables, and starting the renderer then registers the client's pictures and works out the console
// width. The remaining tests call the services directly, the way a renderer would through the
// table: printing, the scaled clock and zone memory.
class RendererHost : public ClientTest {};

TEST_F(RendererHost, HandsOverTheEngineServicesAndKeepsTheRenderersTable) {
  // Set beforehand so that the "0" read after loading proves the load itself cleared it.
  Cvar_SetForced("cl_paused", "1");
  test::PrintCapture capture;
  CL_LoadRendererInterface();
  EXPECT_EQ(capture.Text(), "----- Initializing Renderer ----\n-------------------------------\n");
  EXPECT_EQ(renderer_.version, REF_API_VERSION);
  // The client holds its own copy of the table, so the contents are compared and not the
  // addresses.
  EXPECT_EQ(memcmp(&cls.renderer, &renderer_.Exports(), sizeof(renderexports_t)), 0);
  EXPECT_TRUE(CL_RendererLoaded());
  EXPECT_STREQ(Cvar_ReadString("cl_paused"), "0");

  const renderimports_t& imports = renderer_.imports;
  // The entries follow the order of the import table's slots. A null entry means that the slot is
  // checked for being filled, but not for what fills it.
  const void* const expected[RENDER_IMPORT_SLOTS] = {
      reinterpret_cast<const void*>(CL_RendererPrint),
      reinterpret_cast<const void*>(Com_RaiseError),
      reinterpret_cast<const void*>(CL_MillisecondsScaled),
      nullptr,  // the hunk allocation goes through an adapter
      reinterpret_cast<const void*>(Hunk_AllocateTempMemory),
      reinterpret_cast<const void*>(Hunk_FreeTempMemory),
      reinterpret_cast<const void*>(CL_RendererAlloc),
      reinterpret_cast<const void*>(Z_Free),
      reinterpret_cast<const void*>(Cvar_Get),
      reinterpret_cast<const void*>(Cvar_SetForced),
      reinterpret_cast<const void*>(Cmd_AddCommand),
      reinterpret_cast<const void*>(Cmd_DeleteCommand),
      reinterpret_cast<const void*>(Cmd_ArgumentCount),
      reinterpret_cast<const void*>(Cmd_Argument),
      reinterpret_cast<const void*>(Cbuf_ExecuteText),
      nullptr,  // the collision model's debug drawing
      reinterpret_cast<const void*>(FS_LocateInPak),
      reinterpret_cast<const void*>(FS_ReadFile),
      reinterpret_cast<const void*>(FS_FreeFile),
      reinterpret_cast<const void*>(FS_FileList),
      reinterpret_cast<const void*>(FS_ReleaseFileList),
      reinterpret_cast<const void*>(FS_WriteFile),
      reinterpret_cast<const void*>(FS_HomeFileExists),
      reinterpret_cast<const void*>(CIN_UploadFrame),
      reinterpret_cast<const void*>(SCR_PlayCinematic),
      reinterpret_cast<const void*>(CIN_AdvanceFrame),
      reinterpret_cast<const void*>(CL_AviAppendVideoFrame),
  };
  void* slots[RENDER_IMPORT_SLOTS];
  // Treats the table as a plain array of pointers, which catches two swapped entries even if they
  // have the same signature. This relies on the table being at least RENDER_IMPORT_SLOTS pointers
  // long.
  memcpy(slots, &imports, sizeof(slots));
  for (int i = 0; i < RENDER_IMPORT_SLOTS; i++) {
    SCOPED_TRACE(i);
    EXPECT_NE(slots[i], nullptr);
    if (expected[i]) {
      EXPECT_EQ(slots[i], expected[i]);
    }
  }
  // The hunk adapter allocates from the hunk, zero-filled.
  const int before = Hunk_BytesLeft();
  const auto* block = static_cast<const uint8_t*>(imports.hunkAlloc(4096, HUNKPREF_LOW));
  ASSERT_NE(block, nullptr);
  // Not an exact comparison, because the hunk may take more than the 4096 bytes asked for.
  EXPECT_LE(Hunk_BytesLeft(), before - 4096);
  // The OR is zero just when both the first and the last byte are zero.
  EXPECT_EQ(block[0] | block[4095], 0);
}

TEST_F(RendererHost, ARefusedVersionIsFatal) {
  renderer_.rejectVersion = true;
  // The load runs in a child process, so its exit doesn't end the test program. The message is a
  // regular expression, in which the dot matches the apostrophe.
  EXPECT_EXIT(CL_LoadRendererInterface(), ::testing::ExitedWithCode(1),
              "Couldn.t initialize refresh");
}

TEST_F(RendererHost, RegistrationStartsWithTheClientsOwnPictures) {
  renderer_.config.videoWidth = 640;
  StartRenderer();
  EXPECT_EQ(cls.gfxConfig.videoWidth, 640);
  EXPECT_STREQ(cls.gfxConfig.rendererText, "recording renderer");
  EXPECT_EQ(cls.charSetShader, renderer_.HandleOf("gfx/2d/bigchars"));
  EXPECT_EQ(cls.whiteShader, renderer_.HandleOf("white"));
  EXPECT_EQ(cls.consoleShader, renderer_.HandleOf("console"));
  EXPECT_NE(cls.whiteShader, 0);
  // 640 / 8 gives 80 columns, less 2 makes 78.
  EXPECT_EQ(cls.consoleLineWidth, 78);

  // Not a multiple of 8, to show the rounding: 1023 / 8 is cut to 127, and less 2 that gives 125.
  renderer_.config.videoWidth = 1023;
  CL_StartRenderer();
  // The whole log is compared, which fixes the order: registration is prepared before the first
  // picture is asked for.
  EXPECT_EQ(renderer_.Log(),
            "prepareRegistration\n"
            "registerShaderMipmapped \"gfx/2d/bigchars\" -> 1\n"
            "registerShaderMipmapped \"white\" -> 2\n"
            "registerShaderMipmapped \"console\" -> 3\n");
  EXPECT_EQ(cls.consoleLineWidth, 125);
}

TEST_F(RendererHost, PrintsByLevel) {
  struct Case {
    int level;
    bool developer;
    const char* printed;
  };
  // Warnings get the ^3 colour and developer texts ^1, the latter just with developer on. Levels
  // outside the known ones, such as 3 and -1, print nothing even then.
  const Case cases[] = {
      {RPRINT_ALL, false, "text 7\n"},        {RPRINT_WARNING, false, "^3text 7\n"},
      {RPRINT_DEVELOPER, false, ""},          {RPRINT_DEVELOPER, true, "^1text 7\n"},
      {3, true, ""},                          {-1, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    Cvar_SetForced("developer", c.developer ? "1" : "0");
    test::PrintCapture capture;
    CL_RendererPrint(c.level, "text %d\n", 7);
    EXPECT_EQ(capture.Text(), c.printed);
  }
  // Long texts are cut at the print buffer, not overrun.
  test::PrintCapture capture;
  const std::string longText(5000, 'x');
  CL_RendererPrint(RPRINT_ALL, "%s", longText.c_str());
  // One byte of the buffer goes to the terminator, hence MAX_PRINT_MSG - 1 characters.
  EXPECT_EQ(capture.Text(), std::string(MAX_PRINT_MSG - 1, 'x'));
}

TEST_F(RendererHost, ClockFollowsTheTimescale) {
  Cvar_SetForced("timescale", "1");
  const int normal = CL_MillisecondsScaled();
  Cvar_SetForced("timescale", "0.5");
  const int half = CL_MillisecondsScaled();
  // Both read the same clock a moment apart: the scaled one is half of it, truncated.
  EXPECT_NEAR(half, normal / 2, 50);
  Cvar_SetForced("timescale", "0");
  // The clock is multiplied by the timescale, so 0 gives exactly 0 whatever the time.
  EXPECT_EQ(CL_MillisecondsScaled(), 0);
}

TEST_F(RendererHost, ZoneBlocksCarryTheRendererTag) {
  void* block = CL_RendererAlloc(100);
  ASSERT_NE(block, nullptr);
  // The zone keeps its header directly in front of the memory it hands out, so stepping back by
  // the header's size reaches the tag.
  const auto* header = reinterpret_cast<const zoneblock_t*>(static_cast<uint8_t*>(block) - sizeof(zoneblock_t));
  EXPECT_EQ(header->tag, MEMTAG_RENDERER);
  Z_Free(block);
}

}  // namespace
