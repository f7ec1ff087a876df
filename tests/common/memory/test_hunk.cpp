// The hunk: sizing from com_hunkMegs, the two ends and their swap, temporary blocks freed
// last-in-first-out, marks, exhaustion and the zone fallback before start-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/memory/hunk.h"
#include "common/memory/zone.h"
#include "support/engine_fixture.h"

namespace {

constexpr size_t MB = 1024 * 1024;

// Sets both variables before Hunk_Start, which takes the size and the minimum from them. The
// defaults give a client hunk of 64 megs, large enough not to be raised to the client minimum.
void StartHunk(const char* megs = "64", bool dedicated = false) {
  test::StartCoreServices();
  Cvar_Get("com_hunkMegs", megs, CVF_LATCHED | CVF_CONFIG);
  Cvar_SetForced("com_hunkMegs", megs);
  Cvar_Get("dedicated", "0", CVF_LATCHED);
  Cvar_SetForced("dedicated", dedicated ? "1" : "0");
  Hunk_Start();
}

// The level an error unwound with, counted as a fresh error rather than a repeat.
template <class Body>
int ErrorLevel(Body&& body) {
  Com_ResetErrorHistory();
  return test::CatchError(body);
}

}  // namespace

TEST(Hunk, ClientMinimumIs56Megs) {
  test::StartCoreServices();
  // The capture must exist before StartHunk, because the messages are printed while the hunk
  // starts.
  test::PrintCapture capture;
  StartHunk("10");
  EXPECT_NE(capture.Text().find("Minimum com_hunkMegs is 56, allocating 56 megs.\n"), std::string::npos);
  EXPECT_EQ(Hunk_Size(), 56 * MB);
  EXPECT_NE(capture.Text().find("Hunk_Clear: reset the hunk ok\n"), std::string::npos);
}

TEST(Hunk, DedicatedServerAcceptsSmallHunks) {
  test::StartCoreServices();
  test::PrintCapture capture;
  StartHunk("10", true);
  EXPECT_EQ(capture.Text().find("Minimum"), std::string::npos);
  EXPECT_EQ(Hunk_Size(), 10 * MB);
  EXPECT_EQ(Hunk_BytesLeft(), static_cast<int>(10 * MB));

  // Starting again replaces the 10 meg hunk with one of the new size. The second capture sees only
  // this start's messages.
  Cvar_SetForced("com_hunkMegs", "0");
  test::PrintCapture again;
  Hunk_Start();
  EXPECT_NE(again.Text().find("Minimum com_hunkMegs for a dedicated server is 1, allocating 1 megs.\n"),
            std::string::npos);
  EXPECT_EQ(Hunk_Size(), 1 * MB);
}

TEST(Hunk, PermanentBlocksAreRoundedTo32AndZeroed) {
  StartHunk();
  auto* a = static_cast<unsigned char*>(Hunk_Alloc(1, HUNKPREF_HIGH));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 32, 0u);
  // Right after a clear no end has needed temporary room, so even a wish for the high end
  // is served from the low end.
  EXPECT_TRUE(Hunk_LowIsPermanent());
  EXPECT_EQ(Hunk_LowEnd().permanent, 32u);
  // The temp figure is measured from the same end and includes the permanent bytes, so it rises
  // with them. An end holds temporary blocks exactly when its temp differs from its permanent
  // figure.
  EXPECT_EQ(Hunk_LowEnd().temp, 32u);
  auto* b = static_cast<unsigned char*>(Hunk_Alloc(33, HUNKPREF_LOW));
  // The 33 bytes are rounded up to 64 and begin right after the first block's 32, which brings the
  // total to 96. The loop checks the whole rounded length for zeros, not just the 33 bytes asked
  // for.
  EXPECT_EQ(b, a + 32);
  EXPECT_EQ(Hunk_LowEnd().permanent, 96u);
  for (int i = 0; i < 64; i++) {
    EXPECT_EQ(b[i], 0);
  }
  EXPECT_EQ(Hunk_BytesLeft(), static_cast<int>(64 * MB - 96));
}

TEST(Hunk, TemporaryBlocksAreFreedLastInFirstOut) {
  StartHunk();
  void* a = Hunk_AllocateTempMemory(10);
  void* b = Hunk_AllocateTempMemory(100);
  const hunkend_t& high = Hunk_HighEnd();
  // Each length is rounded up to 16 and gets a 16-byte header: 10 becomes 16 + 16 and 100 becomes
  // 112 + 16, together 160.
  EXPECT_EQ(high.temp, (16u + 16u) + (112u + 16u));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  Hunk_FreeTempMemory(b);
  Hunk_FreeTempMemory(a);
  EXPECT_EQ(high.temp, high.permanent);
  // Freeing does not lower the highwater. It remembers the most room this end has needed, and the
  // choice of ends relies on that.
  EXPECT_EQ(high.tempHighwater, 160u);
}

TEST(Hunk, FreeingOutOfOrderKeepsTheRoomAndMarksTheBlock) {
  StartHunk();
  void* a = Hunk_AllocateTempMemory(64);
  void* b = Hunk_AllocateTempMemory(64);
  const size_t temp = Hunk_HighEnd().temp;
  {
    test::PrintCapture capture;
    // Block b was allocated later, so a is not the last block and its room cannot be given back
    // yet. The call only prints a message and marks a as freed.
    Hunk_FreeTempMemory(a);
    EXPECT_EQ(capture.Text(), "Hunk_FreeTempMemory: not the final block\n");
  }
  EXPECT_EQ(Hunk_HighEnd().temp, temp);
  Hunk_FreeTempMemory(b);
  // Only b's 64 + 16 bytes come back. The room of a stays taken, although a was freed earlier.
  EXPECT_EQ(Hunk_HighEnd().temp, temp - 80);
  // The first free changed the magic in the block's header, so a second free of the same block is
  // noticed and is fatal.
  EXPECT_EXIT(Hunk_FreeTempMemory(a), testing::ExitedWithCode(1), "Hunk_FreeTempMemory: bad magic");
}

TEST(Hunk, TemporaryMemoryBeforeStartComesFromTheZone) {
  test::StartCoreServices();
  // Puts the hunk back into its state before start-up, since an earlier test in the same process
  // may have started it.
  Hunk_ResetForTests();
  const size_t used = z_mainZone->used;
  auto* p = static_cast<unsigned char*>(Hunk_AllocateTempMemory(100));
  EXPECT_GT(z_mainZone->used, used);
  EXPECT_EQ(p[99], 0);
  // The free has to follow the same route as the allocation and return the block to the zone,
  // which the used count confirms.
  Hunk_FreeTempMemory(p);
  EXPECT_EQ(z_mainZone->used, used);
  // Permanent blocks have no such fallback: asking for one before start-up is fatal.
  EXPECT_EXIT(Hunk_Alloc(8, HUNKPREF_ANY), testing::ExitedWithCode(1),
              "Hunk_Alloc: Hunk memory system not initialized");
}

TEST(Hunk, EndsSwapWhenTheTemporarySideNeededMoreRoom) {
  StartHunk();
  Hunk_FreeTempMemory(Hunk_AllocateTempMemory(1000));  // high end's highwater 1024
  // No temporary block is held now, and the high end has 1024 bytes of highwater against none at
  // the low end. The ends swap, so the permanent block goes into room that temporary blocks had
  // already needed.
  Hunk_Alloc(100, HUNKPREF_ANY);
  EXPECT_FALSE(Hunk_LowIsPermanent());
  EXPECT_EQ(Hunk_HighEnd().permanent, 128u);
  EXPECT_EQ(Hunk_LowEnd().permanent, 0u);

  // A wish for the end that is already permanent runs no swap test.
  Hunk_FreeTempMemory(Hunk_AllocateTempMemory(5000));  // now on the low end
  // The 8 bytes round up to 32, which takes the high end's permanent use from 128 to 160.
  Hunk_Alloc(8, HUNKPREF_HIGH);
  EXPECT_FALSE(Hunk_LowIsPermanent());
  // A wish for the other end does: the low end's unused highwater (5024) beats the high
  // end's (1024 - 160), so they swap back.
  Hunk_Alloc(8, HUNKPREF_LOW);
  EXPECT_TRUE(Hunk_LowIsPermanent());
  EXPECT_EQ(Hunk_LowEnd().permanent, 32u);
}

TEST(Hunk, NoSwapWhileTemporaryBlocksAreOutstanding) {
  StartHunk();
  void* held = Hunk_AllocateTempMemory(1000);
  // The high end would win the comparison, but a block is still held there. Swapping now would put
  // permanent memory behind it and break the order in which temporary blocks are freed.
  Hunk_Alloc(100, HUNKPREF_ANY);
  EXPECT_TRUE(Hunk_LowIsPermanent());
  Hunk_FreeTempMemory(held);
  Hunk_Alloc(100, HUNKPREF_ANY);
  EXPECT_FALSE(Hunk_LowIsPermanent());
}

TEST(Hunk, FirstTemporaryBlockAfterPermanentOnesSwapsTheEnds) {
  // The permanent end's unused highwater goes negative as its permanent use grows, so the
  // temporary blocks move onto the end that holds the permanent ones.
  StartHunk();
  char* base = static_cast<char*>(Hunk_Alloc(1000, HUNKPREF_ANY));
  void* held = Hunk_AllocateTempMemory(100);
  EXPECT_FALSE(Hunk_LowIsPermanent());
  // The 1000 bytes round up to 1024; the temporary block takes 112 + 16 = 128 more on top of them.
  EXPECT_EQ(Hunk_LowEnd().temp, 1024u + 128u);
  EXPECT_EQ(static_cast<char*>(held), base + 1024 + 16);
  // Permanent blocks now come from the high end, which grows downwards: the first one takes the
  // last 32 bytes of the 64 megs.
  EXPECT_EQ(static_cast<char*>(Hunk_Alloc(1, HUNKPREF_ANY)), base + 64 * MB - 32);
}

TEST(Hunk, RewindKeepsWhatWasMarked) {
  StartHunk();
  auto* level = static_cast<char*>(Hunk_Alloc(4096, HUNKPREF_ANY));
  level[0] = 'L';
  EXPECT_FALSE(Hunk_HasMarks());
  Hunk_RecordMarks();
  EXPECT_TRUE(Hunk_HasMarks());
  Hunk_Alloc(1000, HUNKPREF_ANY);
  Hunk_AllocateTempMemory(100);
  // Both later blocks go, whichever end they landed on: permanent use returns to the marked
  // figures and temporary use drops to the same level. Pointers to those blocks are no longer
  // valid, while the marked block keeps its contents.
  Hunk_RewindToMarks();
  EXPECT_EQ(Hunk_LowEnd().permanent, 4096u);
  EXPECT_EQ(Hunk_LowEnd().temp, 4096u);
  EXPECT_EQ(Hunk_HighEnd().temp, 0u);
  EXPECT_EQ(level[0], 'L');
  EXPECT_EQ(static_cast<char*>(Hunk_Alloc(1, HUNKPREF_ANY)), level + 4096);
}

TEST(Hunk, DropTempReleasesEveryTemporaryBlock) {
  StartHunk();
  Hunk_AllocateTempMemory(100);
  Hunk_AllocateTempMemory(200);
  // Releases the blocks without their pointers and without regard to order.
  Hunk_DropTemp();
  EXPECT_EQ(Hunk_HighEnd().temp, Hunk_HighEnd().permanent);
  EXPECT_EQ(Hunk_BytesLeft(), static_cast<int>(64 * MB));
}

TEST(Hunk, ExhaustionIsADrop) {
  // The hunk must be a dedicated server's, because a client's would be raised to 56 megs and these
  // requests would fit.
  StartHunk("1", true);
  EXPECT_EQ(ErrorLevel([] { Hunk_Alloc(MB + 1, HUNKPREF_ANY); }), ERRC_DROP);
  // A whole meg fails here only because of the 16-byte header.
  EXPECT_EQ(ErrorLevel([] { Hunk_AllocateTempMemory(MB); }), ERRC_DROP);
  // Lengths from files that went negative arrive as huge sizes and must not wrap.
  EXPECT_EQ(ErrorLevel([] { Hunk_Alloc(SIZE_MAX - 3, HUNKPREF_ANY); }), ERRC_DROP);
  EXPECT_EQ(ErrorLevel([] { Hunk_AllocateTempMemory(SIZE_MAX - 3); }), ERRC_DROP);
  // A failed request must leave the figures as they were, since the hunk stays in use after a
  // drop.
  EXPECT_EQ(Hunk_LowEnd().permanent, 0u);
  EXPECT_EQ(Hunk_HighEnd().temp, 0u);

  test::PrintCapture capture;
  Hunk_Alloc(MB / 2, HUNKPREF_ANY);
  EXPECT_EQ(ErrorLevel([] { Hunk_Alloc(MB / 2 + 1, HUNKPREF_ANY); }), ERRC_DROP);
  // The message gives the rounded size: 524289 becomes 524320, the next multiple of 32.
  EXPECT_NE(capture.Text().find("Hunk_Alloc failed on 524320"), std::string::npos);
  EXPECT_EQ(ErrorLevel([] { Hunk_AllocateTempMemory(MB / 2 - 15); }), ERRC_DROP);
  // 524273 rounds up to 524288, and the header makes it 524304, which is 16 more than the free
  // half.
  EXPECT_NE(capture.Text().find("Hunk_AllocateTempMemory: failed on 524304"), std::string::npos);
  // What fits exactly still fits.
  Hunk_AllocateTempMemory(MB / 2 - 16);
  EXPECT_EQ(Hunk_BytesLeft(), 0);
}

TEST(Hunk, MemoryReportShowsBothEnds) {
  StartHunk();
  Hunk_Alloc(1000, HUNKPREF_ANY);
  void* held = Hunk_AllocateTempMemory(100);
  test::PrintCapture capture;
  Cmd_Tokenize("meminfo");
  Com_PrintMemoryReport();
  const std::string text = capture.Text();
  EXPECT_NE(text.find("67108864 bytes total hunk\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    1024 low permanent\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    1152 low temp\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    1152 low tempHighwater\n"), std::string::npos) << text;
  // An end's temp line appears only when its temp differs from its permanent figure, and at the
  // high end both are 0. The newline in the search text keeps it from matching the tempHighwater
  // line.
  EXPECT_EQ(text.find("high temp\n"), std::string::npos) << text;
  EXPECT_NE(text.find("       0 high tempHighwater\n"), std::string::npos) << text;
  // The total counts permanent bytes alone, so the 128 temporary bytes still held are left out of
  // it. They appear as unused highwater instead: 1152 - 1024 = 128.
  EXPECT_NE(text.find("    1024 total hunk in use\n"), std::string::npos) << text;
  EXPECT_NE(text.find("     128 unused highwater\n"), std::string::npos) << text;
  Hunk_FreeTempMemory(held);
}
