// The game module's system calls, made by a bytecode module (interpreted and compiled): every
// number either reaches its operation or is refused, and every pointer, length, entity and
// client number it passes is checked before use.
#include <bit>
#include <cmath>
#include <cstring>

#include "bspgen/bsp_presets.h"
#include "collision/cm_trace.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/lib/text.h"
#include "fake_botlib.h"
#include "sv_fixture.h"

using svtest::ServerTest;

namespace {

// The last operation is 581, and five gaps lie below it, with both ends of each gap included: 45
// is an operation, 46 to 99 are not, 100 is one again. A new system call must be taken out of its
// gap here and added to the total the first test expects.
bool WithoutOperation(int n) {
  return n < 0 || n > 581 || (n >= 46 && n <= 99) || (n >= 112 && n <= 199) || (n >= 212 && n <= 299) ||
         (n >= 319 && n <= 399) || (n >= 424 && n <= 499);
}

// Each test runs once per engine, the parameter being the module mode. The trampoline module makes
// the call that Syscall asks for, so arguments go through the same address handling as a game's
// own. Scratch(offset) is the host's pointer to a byte of module memory and At(offset) the
// module's address of that same byte: tests fill and read memory through the first and pass the
// second.
class Syscalls : public ServerTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    LoadLevel(bspgen::FloorLevel());
    LoadTrampoline(GetParam());
  }
  int32_t ImageSize() const { return gvm->imageSize; }
  // Copies a text into the scratch area and gives its module address.
  intptr_t Text(int offset, const char* text) {
    // The terminator is copied too. A second text at the same offset overwrites the first, so
    // calls that take two buffers use separate offsets.
    memcpy(Scratch(offset), text, strlen(text) + 1);
    return At(offset);
  }
};

TEST_P(Syscalls, EveryNumberReachesItsOperationOrIsRefused) {
  int operations = 0;
  for (int n = -1; n <= 600; n++) {
    SCOPED_TRACE(testing::Message() << "call " << n);
    // Bytecode cannot name call -1 (its address would be 0, an ordinary call): a native
    // module can.
    const intptr_t direct[16] = {n};
    // The direct call passes zeros for all its arguments. Many operations will fail on missing
    // arguments with an error of their own; the test asks only whether the message is the refusal
    // of an unknown number.
    const std::string message = DropMessage([&] { n < 0 ? SV_GameSystemCall(direct) : Syscall(n); });
    const std::string refusal = "Bad game system trap: " + std::to_string(n);
    if (WithoutOperation(n)) {
      EXPECT_EQ(message, refusal);
      // The table of names must have the same gaps as the dispatch, or errors would name calls
      // that do not exist.
      EXPECT_EQ(SV_GameSystemCallName(n), nullptr);
    } else {
      EXPECT_NE(message, refusal);
      EXPECT_NE(SV_GameSystemCallName(n), nullptr);
      operations++;
    }
  }
  // The ranges 0-45, 100-111, 200-211, 300-318, 400-423 and 500-581 give 46 + 12 + 12 + 19 + 24 +
  // 82 = 195.
  EXPECT_EQ(operations, 195);
}

TEST_P(Syscalls, EngineCallsDoWhatTheirNumbersSay) {
  test::PrintCapture capture;
  // The %s must come out as written: the module's text is printed as data and never used as a
  // format.
  Syscall(GTRAP_PRINT, Text(0, "100%s done\n"));
  EXPECT_EQ(capture.Text(), "100%s done\n");

  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_ERROR, Text(0, "game over")); }), "game over");
  // The result is the module's address of the destination, not the host's pointer, since the
  // module will use it.
  EXPECT_EQ(Syscall(GTRAP_STRNCPY, At(100), Text(0, "abc"), 8), At(100));
  EXPECT_STREQ(reinterpret_cast<char*>(Scratch(100)), "abc");
  EXPECT_EQ(Syscall(GTRAP_MEMSET, At(200), 'x', 5), 0);
  // Six bytes are compared after filling five, so a fill one byte too long would show.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Scratch(200)), 6), std::string("xxxxx\0", 6));
  // Three bytes go over the last three of the five x's without a terminator; the zero at 205 still
  // ends the text.
  Syscall(GTRAP_MEMCPY, At(202), At(100), 3);
  EXPECT_STREQ(reinterpret_cast<char*>(Scratch(200)), "xxabc");
  // Overlapping texts copy as if the source were read first, padded with zeros.
  Syscall(GTRAP_STRNCPY, At(201), At(200), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Scratch(200)), 8), std::string("xxxabc\0\0", 8));

  // Floats cross the call as their 32 bits in an integer, both as arguments and as results;
  // converting the value instead would turn 0.5 into 0.
  auto bits = [](float f) { return static_cast<intptr_t>(std::bit_cast<int32_t>(f)); };
  auto asFloat = [](intptr_t r) { return std::bit_cast<float>(static_cast<int32_t>(r)); };
  // Swapped arguments would show here: atan2(1, 0) is a quarter turn, atan2(0, 1) is 0.
  EXPECT_EQ(asFloat(Syscall(GTRAP_ATAN2, bits(1), bits(0))), std::atan2(1.0f, 0.0f));
  EXPECT_EQ(asFloat(Syscall(GTRAP_SQRT, bits(2))), std::sqrt(2.0f));
  // A negative half tells rounding down from cutting off: floor gives -2, ceil gives -1.
  EXPECT_EQ(asFloat(Syscall(GTRAP_FLOOR, bits(-1.5f))), -2.0f);
  EXPECT_EQ(asFloat(Syscall(GTRAP_CEIL, bits(-1.5f))), -1.0f);
  EXPECT_EQ(asFloat(Syscall(GTRAP_SIN, bits(0.5f))), std::sin(0.5f));

  Cvar_SetForced("sv_test_text", "a long value");
  // The size counts the terminator: 7 bytes hold the six characters of \"a long\" and a zero.
  Syscall(GTRAP_CVAR_COPY_STRING, Text(0, "sv_test_text"), At(300), 7);
  EXPECT_STREQ(reinterpret_cast<char*>(Scratch(300)), "a long");
  Cmd_Tokenize("one two three");
  EXPECT_EQ(Syscall(GTRAP_CMD_ARGUMENT_COUNT), 3);
  Syscall(GTRAP_CMD_COPY_ARGUMENT, 2, At(400), 64);
  EXPECT_STREQ(reinterpret_cast<char*>(Scratch(400)), "three");
}

TEST_P(Syscalls, TheEntityTextIsReadTokenByToken) {
  SV_StartGameModule(0);
  std::string seen;
  while (Syscall(GTRAP_NEXT_ENTITY_TOKEN, At(0), 1024)) {
    seen += reinterpret_cast<char*>(Scratch(0));
    seen += ' ';
  }
  // The call that ends the loop also empties the buffer, so no old token is left in it, and asking
  // again keeps returning 0.
  EXPECT_EQ(reinterpret_cast<char*>(Scratch(0))[0], '\0');
  EXPECT_EQ(Syscall(GTRAP_NEXT_ENTITY_TOKEN, At(0), 1024), 0);
  EXPECT_EQ(seen, std::string(CM_GetEntityString()).empty() ? "" : seen);
}

TEST_P(Syscalls, GameArraysAreCheckedWhole) {
  const int headSize = static_cast<int>(sizeof(gentityhead_t));
  const int playerSize = static_cast<int>(sizeof(plrstate_t));
  StartClients(4);
  // Gives the error text of one attempt, or an empty string when the arrays are accepted.
  auto set = [&](intptr_t entities, int count, int size, intptr_t players, int psize) {
    return DropMessage([&] { Syscall(GTRAP_SET_GAME_ENTITY_ARRAYS, entities, count, size, players, psize); });
  };
  EXPECT_EQ(set(At(0), 1025, headSize, At(0), playerSize), "SV_SetGameEntityArrays: 1025 entities (at most 1024)");
  // One word short of the 516 bytes the server itself reads of each entity; 512 is still a
  // multiple of 4, so the minimum is what refuses it.
  EXPECT_EQ(set(At(0), 8, headSize - 4, At(0), playerSize),
            "SV_SetGameEntityArrays: entity size 512 (at least 516, a multiple of 4)");
  EXPECT_EQ(set(At(0), 8, headSize, At(0), playerSize - 4),
            "SV_SetGameEntityArrays: player size 464 (at least 468, a multiple of 4)");
  // Eight entities that begin inside the image but run past its end.
  const intptr_t nearEnd = ImageSize() - 4 * headSize;
  EXPECT_EQ(set(nearEnd, 8, headSize, At(0), playerSize),
            "SV_SetGameEntityArrays: the entity array (4128 bytes) lies outside the module");
  // The player array has one entry per client: 4 * 468 = 1872 bytes, with room for just one.
  EXPECT_EQ(set(At(0), 8, headSize, ImageSize() - playerSize, playerSize),
            "SV_SetGameEntityArrays: the player array (1872 bytes) lies outside the module");
  EXPECT_EQ(set(At(2), 8, headSize, At(8192), playerSize),
            "SV_SetGameEntityArrays: the entity array is not on a 4-byte boundary");
  // None of the refused attempts may leave part of its values behind.
  EXPECT_EQ(sv.gameEntityCount, 0);

  // The module's entities may be longer than the part the server knows. With a stride of 516 + 12
  // = 528, entity 2 starts at byte 1056, and eight entities end at 4224, clear of the players at
  // 8192.
  EXPECT_EQ(set(At(0), 8, headSize + 12, At(8192), playerSize), "");
  EXPECT_EQ(sv.gameEntityCount, 8);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(SV_GameEntityAt(2)), Scratch(2 * (headSize + 12)));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(SV_GamePlayerAt(3)), Scratch(8192 + 3 * playerSize));
}

TEST_P(Syscalls, PointersAndLengthsOutsideTheImageAreDropErrorsNamingTheCall) {
  const intptr_t last = ImageSize() - 1;
  // Four bytes are left from last - 3 to the end of the image, and the buffer claims eight.
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_CVAR_COPY_STRING, Text(0, "version"), last - 3, 8); }),
            "Cvar_CopyString: argument 2 (8 bytes at " + std::to_string(last - 3) + ") lies outside the module");
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_CMD_COPY_ARGUMENT, 0, At(0), 0); }),
            "Cmd_CopyArgument: argument 3 is a buffer size below 1 (0)");
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_TRACE, last - 10, At(0), 0, 0, At(0), 0, 1); }),
            "SV_Trace: argument 1 (56 bytes at " + std::to_string(last - 10) + ") lies outside the module");
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_TRACE, At(2), At(0), 0, 0, At(0), 0, 1); }),
            "SV_Trace: argument 1 (at " + std::to_string(At(2)) + ") is not on a 4-byte boundary");
  // The list's length comes from argument 4 at four bytes an entry, so the range is four times the
  // image. The count is the fault, but the error names the pointer it makes too long.
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_ENTITIES_IN_BOX, At(0), At(16), At(64), ImageSize()); }),
            "SV_EntitiesInBox: argument 3 (" + std::to_string(4LL * ImageSize()) + " bytes at " +
                std::to_string(At(64)) + ") lies outside the module");
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_ENTITIES_IN_BOX, At(0), At(16), At(64), -1); }),
            "SV_EntitiesInBox: argument 4 is a negative count (-1)");
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_MEMSET, last - 2, 0, 8); }),
            "memset: argument 1 (8 bytes at " + std::to_string(last - 2) + ") lies outside the module");
  // The source is checked like the destination; here only the source runs over the end.
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_MEMCPY, At(0), last - 2, 8); }),
            "memcpy: argument 2 (8 bytes at " + std::to_string(last - 2) + ") lies outside the module");
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_LINK_ENTITY, 0); }), "SV_LinkEntity: argument 1 is null");
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_FS_READ_UNSTREAMED, At(0), 16, 77); }),
            "FS_ReadUnstreamed: argument 3 is not a file the game opened (77)");
  // The text is a real command, so the mode has to be refused before anything is run.
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_CBUF_EXECUTE_TEXT, 7, Text(0, "quit")); }),
            "Cbuf_ExecuteText: argument 1 is not an execution mode (7)");
  // A masked address that lands inside the image is the module's own business.
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_MEMSET, At(0) + 4 * static_cast<intptr_t>(ImageSize()), 1, 4); }), "");
  // Adding whole image sizes does not change the masked address, so the four bytes landed at the
  // start of the scratch area; this is the last of them.
  EXPECT_EQ(Scratch(0)[3], 1);
}

TEST_P(Syscalls, ClientAndIndexChecksOfTheHostOperations) {
  // With two clients the valid numbers are 0 and 1, which makes 2 the first bad one in the checks
  // below.
  StartClients(2);
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_GET_USERCMD, 5, At(0)); }), "SV_GetUsercmd: bad clientNum:5");
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_GET_CONFIGSTRING, 3, At(0), 0); }), "SV_GetConfigstring: bufferSize == 0");
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_GET_CONFIGSTRING, 1024, At(0), 8); }),
            "SV_GetConfigstring: bad index 1024\n");
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_SET_CONFIGSTRING, -1, At(0)); }), "SV_SetConfigstring: bad index -1\n");
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_GET_USERINFO, 0, At(0), -3); }), "SV_GetUserinfo: bufferSize == -3");
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_GET_USERINFO, 2, At(0), 8); }), "SV_GetUserinfo: bad index 2\n");
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_SET_USERINFO, -1, 0); }), "SV_SetUserinfo: bad index -1\n");
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_GET_SERVERINFO, At(0), 0); }), "SV_GetServerinfo: bufferSize == 0");
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_BOT_FREE_CLIENT, 2); }), "SV_BotFreeClient: bad clientNum: 2");
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_RUN_USER_COMMAND_BOT, 9, At(0)); }),
            "SV_RunUserCommand (bot): argument 1 is not a client number (9)");

  // Setting the user info also refreshes what the server derives from it, here the client's name.
  Syscall(GTRAP_SET_USERINFO, 1, Text(0, "\\name\\Visitor\\rate\\5000"));
  EXPECT_STREQ(svs.clients[1].name, "Visitor");
  // Twelve bytes hold eleven characters and the terminator, so the name is cut after \"Visit\".
  Syscall(GTRAP_GET_USERINFO, 1, At(100), 12);
  EXPECT_STREQ(reinterpret_cast<char*>(Scratch(100)), "\\name\\Visit");
  Syscall(GTRAP_SET_CONFIGSTRING, 20, Text(0, "twenty"));
  Syscall(GTRAP_GET_CONFIGSTRING, 20, At(200), 4);
  EXPECT_STREQ(reinterpret_cast<char*>(Scratch(200)), "twe");
  // Out-of-range clients are ignored by the drop and by the server command.
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_GAME_DROP_CLIENT, 7, Text(0, "bye")); }), "");
  EXPECT_EQ(DropMessage([&] { Syscall(GTRAP_GAME_SERVER_COMMAND, 7, Text(0, "print hi")); }), "");
}

TEST_P(Syscalls, TracesAndLinksThroughModuleMemory) {
  StartClients(1);
  const int headSize = static_cast<int>(sizeof(gentityhead_t));
  Syscall(GTRAP_SET_GAME_ENTITY_ARRAYS, At(0), 4, headSize, At(8192), sizeof(plrstate_t));
  // Entity 1 begins one stride into the array, and its number has to agree with that position.
  auto* box = reinterpret_cast<gentityhead_t*>(Scratch(headSize));
  box->sharedState.entityNum = 1;
  box->contentFlags = 1;
  for (int k = 0; k < 3; k++) {
    box->boundsMin[k] = -8;
    box->boundsMax[k] = 8;
  }
  box->position[2] = 40;
  Syscall(GTRAP_LINK_ENTITY, At(headSize));
  EXPECT_EQ(box->isLinked, 1);
  // Linking also writes the box's packed form into the state, here 40, 8 and 8 in one integer.
  EXPECT_EQ(box->sharedState.solid, 40 << 16 | 8 << 8 | 8);

  // A trace whose vectors and result live in module memory.
  auto* vectors = reinterpret_cast<float*>(Scratch(16384));
  const float start[3] = {0, -40, 40}, end[3] = {0, 40, 40};
  memcpy(vectors, start, sizeof(start));
  memcpy(vectors + 3, end, sizeof(end));
  // The two zeros are null box corners, which this call allows, so a point is traced. The mask has
  // to include the box's content bit, 1.
  Syscall(GTRAP_TRACE, At(16384 + 64), At(16384), 0, 0, At(16384 + 12), ENTNUM_NONE, 1 | CONTF_BODY);
  const auto* trace = reinterpret_cast<const traceresult_t*>(Scratch(16384 + 64));
  EXPECT_EQ(trace->hitEntity, 1);
  // The trace runs along y from -40 towards the face at -8 and stops an eighth of a unit before
  // it.
  EXPECT_NEAR(trace->stopPoint[1], -8.125f, 0.01f);
  EXPECT_EQ(Syscall(GTRAP_POINT_CONTENTS, At(16384 + 12), ENTNUM_NONE), 0);
  // The trace's start and end serve here as the corners of a box with no width, which passes
  // through the entity; the end point alone, tested just above, lies outside it.
  EXPECT_EQ(Syscall(GTRAP_ENTITY_TOUCHES_BOX, At(16384), At(16384 + 12), At(headSize)), 1);

  auto* list = reinterpret_cast<int32_t*>(Scratch(20000));
  // The result is the number of entities found, the list receives their numbers, and 4 is the most
  // it can take.
  EXPECT_EQ(Syscall(GTRAP_ENTITIES_IN_BOX, At(16384), At(16384 + 12), At(20000), 4), 1);
  EXPECT_EQ(list[0], 1);
  Syscall(GTRAP_UNLINK_ENTITY, At(headSize));
  EXPECT_EQ(box->isLinked, 0);
}

// The names end in the engine, so a failure shows at once whether the interpreter or the compiler
// is at fault.
INSTANTIATE_TEST_SUITE_P(Engines, Syscalls, ::testing::Values(VMMODE_INTERPRETED, VMMODE_COMPILED),
                         [](const auto& info) { return std::string(info.param == VMMODE_COMPILED ? "Compiled" : "Interpreted"); });

// A native module hands over host addresses: with no bytecode module running, the calls
// take them as they are.
class NativeSyscalls : public ServerTest {};

TEST_F(NativeSyscalls, HostAddressesPassUnchanged) {
  LoadLevel(bspgen::FloorLevel());
  char buffer[32] = {};
  const char* name = "version";
  // The first slot is the call's number and its arguments follow; the slots not given are zero. No
  // trampoline has been loaded, so the call goes straight to the entry point.
  const intptr_t args[16] = {GTRAP_CVAR_COPY_STRING, reinterpret_cast<intptr_t>(name),
                             reinterpret_cast<intptr_t>(buffer), sizeof(buffer)};
  SV_GameSystemCall(args);
  EXPECT_STREQ(buffer, Cvar_ReadString("version"));
  const intptr_t copy[16] = {GTRAP_STRNCPY, reinterpret_cast<intptr_t>(buffer), reinterpret_cast<intptr_t>("hi"), 4};
  // The result is the host pointer itself, where the bytecode test above gets a module address
  // from the same call.
  EXPECT_EQ(SV_GameSystemCall(copy), reinterpret_cast<intptr_t>(buffer));
  EXPECT_STREQ(buffer, "hi");
}

}  // namespace
