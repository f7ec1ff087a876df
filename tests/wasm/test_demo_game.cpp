// The demo game's server-game module, as laid out in the demo game folder, answering the
// engine's entry calls in every mode with a host that answers every system call with 0 (an
// empty level, no user info). The game itself is tested on the real server (tests/server).
#include "shared/game_api.h"
#include "wasm_host.h"

namespace {

class DemoGame : public wasmtest::ProgramTest {};

TEST_F(DemoGame, StartsRefusesPlayersAndStops) {
  UseGameFolder(TAZU_BINARY_DIR "/gamedata/kvdemo");
  for (int mode : wasmtest::kModes) {
    SCOPED_TRACE(wasmtest::ModeName(mode));
    vm_t* vm = LoadProgram("yagame", mode);
    ASSERT_NE(vm, nullptr);
    wasmtest::Transcript transcript;
    intptr_t result = 0;
    ASSERT_EQ(ErrorOf([&] {
      vmtest::SetHost([&](const intptr_t* args) -> intptr_t {
        if (args[0] == 0) transcript.text += VM_HostString(args[1]);
        return 0;
      });
      EXPECT_EQ(VM_Call(vm, GAME_INIT, 1500, 0xbeef, 0), 0);
      result = VM_Call(vm, GAME_CLIENT_CONNECT, 0, 1, 0);
      EXPECT_EQ(VM_Call(vm, GAME_RUN_FRAME, 1600), 100);
      EXPECT_EQ(VM_Call(vm, GAME_CONSOLE_COMMAND), 0);
      EXPECT_EQ(VM_Call(vm, GAME_SHUTDOWN, 1), 0);
    }), -1);
    EXPECT_EQ(transcript.text,
              "------- yagame: demo rules -------\nlevel time 1500, seed beef\n0 spawn points, 0 doors\n"
              "yagame: shut down for a restart\n");
    const char* refusal = static_cast<const char*>(VM_HostPointerFor(vm, result));
    ASSERT_NE(refusal, nullptr);
    EXPECT_STREQ(refusal, "No name in your user info: set the name cvar to join this game.");
    VM_Free(vm);
  }
}

}  // namespace
