// Library variables, the library's memory blocks and CRC-16.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>

#include "botlib/bl_crc16.h"
#include "botlib/bl_memory.h"
#include "botlib_fixture.h"
#include "support/engine_fixture.h"

namespace test {
namespace {

using BotLibVars = BotLibTest;
using BotLibMemory = BotLibTest;

// One character that does not fit makes the whole text 0, not just the part after it: 1e3 gives 0
// and not 1. Signs and spaces count as such characters too.
TEST(BotLibVarParse, DigitsAndOnePointOnly) {
  struct {
    const char* text;
    float value;
  } cases[] = {
      {"12.5", 12.5f}, {".5", 0.5f},  {"7.", 7},     {"3.25", 3.25f}, {"0", 0},     {"", 0},
      {"-1", 0},       {"1e3", 0},    {"1.2.3", 0},  {" 1", 0},       {"1 ", 0},    {"+2", 0},
      {"1024", 1024},  {"0.125", 0.125f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(BotLibVar_ParseValue(c.text), c.value) << '"' << c.text << '"';
  }
}

// The default is used only when the variable does not exist yet. The host set maxclients to 64, so
// 128 is ignored; fresh is created with 128, so the later default "other" is ignored as well.
TEST_F(BotLibVars, RegisteringKeepsWhatTheHostSet) {
  api->BotLibSetVariable("maxclients", "64");
  EXPECT_EQ(BotLibVar_RegisterValue("maxclients", "128"), 64);
  EXPECT_EQ(BotLibVar_RegisterValue("fresh", "128"), 128);
  EXPECT_STREQ(BotLibVar_RegisterString("fresh", "other"), "128");
}

TEST_F(BotLibVars, AbsentReadsCreateNothingAndNamesIgnoreCase) {
  EXPECT_STREQ(BotLibVar_String("nothing"), "");
  EXPECT_EQ(BotLibVar_Value("nothing"), 0);
  // Looked up after both reads, to show that neither of them created the variable; registering it
  // does.
  EXPECT_EQ(BotLibVar_Find("nothing"), nullptr);
  EXPECT_STREQ(BotLibVar_RegisterString("nothing", "x"), "x");
  EXPECT_NE(BotLibVar_Find("nothing"), nullptr);

  BotLibVar_Set("Bot_Developer", "1");
  EXPECT_EQ(BotLibVar_Value("bot_developer"), 1);
  BotLibVar_Set("BOT_DEVELOPER", "2.5");
  EXPECT_EQ(BotLibVar_Value("bot_developer"), 2.5f);
  EXPECT_STREQ(BotLibVar_String("bOt_dEvElOpEr"), "2.5");
}

// The flag marks a write, not a different value: setting "1" over "1" raises it again. It stays up
// until cleared, and an absent variable counts as unchanged.
TEST_F(BotLibVars, ChangedFlag) {
  EXPECT_EQ(BotLibVar_Changed("flag"), 0);
  BotLibVar_Register("flag", "1");
  EXPECT_EQ(BotLibVar_Changed("flag"), 1);
  BotLibVar_ClearChanged("flag");
  EXPECT_EQ(BotLibVar_Changed("flag"), 0);
  BotLibVar_Set("flag", "1");
  EXPECT_EQ(BotLibVar_Changed("flag"), 1);
  BotLibVar_ClearChanged("absent");
}

// The sizes lie on both sides of the 16-byte alignment, such as 15, 16 and 17.
TEST_F(BotLibMemory, BlocksAreAlignedAndMarked) {
  for (int size : {1, 3, 15, 16, 17, 100, 4095}) {
    void* heap = BotMem_Alloc(size);
    void* cleared = BotMem_AllocCleared(size);
    void* hunk = BotMem_HunkAlloc(size);
    void* hunkCleared = BotMem_HunkAllocCleared(size);
    for (void* block : {heap, cleared, hunk, hunkCleared}) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << size;
    }
    const std::string zeros(static_cast<size_t>(size), '\0');
    EXPECT_EQ(std::string(static_cast<char*>(cleared), static_cast<size_t>(size)), zeros);
    EXPECT_EQ(std::string(static_cast<char*>(hunkCleared), static_cast<size_t>(size)), zeros);
    // The four bytes right before a block tell heap from hunk. They are copied out with memcpy,
    // which avoids reading them through a pointer of another type.
    uint32_t marker;
    memcpy(&marker, static_cast<char*>(heap) - 4, 4);
    EXPECT_EQ(marker, BOTMEM_HEAP_MARKER);
    memcpy(&marker, static_cast<char*>(hunk) - 4, 4);
    EXPECT_EQ(marker, BOTMEM_HUNK_MARKER);
    BotMem_Free(heap);
    BotMem_Free(cleared);
  }
  // The hunk blocks are still held at this point, so a count of 0 also shows that they are not
  // counted as zone blocks.
  EXPECT_EQ(host.LiveZoneBlocks(), 0);
}

// Freeing a hunk block is accepted and ignored: neither the zone count nor the contents change. A
// null pointer is accepted too.
TEST_F(BotLibMemory, FreeingAHunkBlockChangesNothing) {
  char* hunk = static_cast<char*>(BotMem_HunkAllocCleared(64));
  memcpy(hunk, "kept", 5);
  const int before = host.LiveZoneBlocks();
  BotMem_Free(hunk);
  EXPECT_EQ(host.LiveZoneBlocks(), before);
  EXPECT_STREQ(hunk, "kept");
  BotMem_Free(nullptr);
}

TEST_F(BotLibMemory, ImpossibleSizesGiveNone) {
  EXPECT_EQ(BotMem_Alloc(-1), nullptr);
  // This size is only 7 below the largest int, so adding even 8 bytes for a header would overflow.
  EXPECT_EQ(BotMem_Alloc(0x7ffffff8), nullptr);
  EXPECT_EQ(BotMem_HunkAlloc(-5), nullptr);
  EXPECT_EQ(BotMem_Available(), host.zoneAvailable);
}

TEST(BotLibCrc16, KnownValues) {
  // With no bytes to add, the start value 0xFFFF comes back unchanged.
  EXPECT_EQ(Crc16_OfBlock("", 0), 0xFFFF);
  EXPECT_EQ(Crc16_OfBlock("123456789", 9), 0x29B1);
  // The same nine bytes in three pieces must give the same result, so the running value has to
  // carry over between AddBlock and AddByte.
  uint16_t crc;
  Crc16_Start(&crc);
  Crc16_AddBlock(&crc, "1234", 4);
  Crc16_AddByte(&crc, '5');
  Crc16_AddBlock(&crc, "6789", 4);
  EXPECT_EQ(Crc16_Result(crc), 0x29B1);
}

// Random blocks against the CRC of Python's binascii.crc_hqx with the same start value.
TEST(BotLibCrc16, MatchesPythonOnRandomBlocks) {
  TempDir dir;
  // A fixed seed gives the same blocks on each run, so a mismatch can be repeated.
  std::mt19937 random(20080722);
  std::vector<std::string> blocks;
  std::ostringstream script;
  script << "import binascii\n";
  for (int i = 0; i < 40; i++) {
    // Lengths run from 0 to 2999, so an empty block can occur. The bytes may include zeros, which
    // is why the length is always passed along.
    std::string block(random() % 3000, '\0');
    for (char& c : block) {
      c = static_cast<char>(random());
    }
    const std::string name = "block" + std::to_string(i);
    dir.Write(name, block);
    // Prints one decimal number per block in the order of the blocks vector, which the reading
    // loop relies on.
    script << "print(binascii.crc_hqx(open(r'" << dir.Path() << "/" << name << "','rb').read(), 0xFFFF))\n";
    blocks.push_back(block);
  }
  const std::string scriptPath = dir.Write("crc.py", script.str());
  FILE* pipe = popen(("python3 " + scriptPath).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  for (const std::string& block : blocks) {
    unsigned expected = 0;
    // popen only starts a shell and succeeds even without python3; that failure shows up here as a
    // missing number.
    ASSERT_EQ(fscanf(pipe, "%u", &expected), 1);
    EXPECT_EQ(Crc16_OfBlock(block.data(), static_cast<int>(block.size())), expected) << block.size();
  }
  EXPECT_EQ(pclose(pipe), 0);
}

}  // namespace
}  // namespace test
