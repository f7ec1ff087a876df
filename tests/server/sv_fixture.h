// Test support for the server: the engine services it stands on, its cvars and commands, a
// level made by the level writer, game entities in host memory (as a native game module
// would hand them over) and client slots.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bspgen/bsp_builder.h"
#include "common/vm/vm.h"
#include "game_trampoline.h"
#include "server/sv_local.h"
#include "support/engine_fixture.h"

namespace svtest {

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the level and builds the world sectors; the level state becomes running.
  void LoadLevel(const bspgen::LevelBuilder& builder);
  void LoadLevel(const bspgen::Level& level);

  // count zeroed game entities (each with its own number) and 64 player records in host
  // memory, handed to the server as the game's arrays.
  void UseHostEntities(int count);
  gentityhead_t* Entity(int number) { return &entities_[static_cast<size_t>(number)]; }
  // An entity with a box at a position, linked.
  gentityhead_t* PlaceBox(int number, const vec3f_t position, const vec3f_t mins, const vec3f_t maxs,
                          int contents = 1);

  // count zeroed client slots (sv_maxclients follows).
  void StartClients(int count);

  // The trampoline module (game_trampoline.h), interpreted or compiled, as the game module;
  // its scratch area lies at scratchAddress_.
  vm_t* LoadTrampoline(int mode);
  intptr_t Syscall(int number, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0, intptr_t a4 = 0, intptr_t a5 = 0,
                   intptr_t a6 = 0, intptr_t a7 = 0, intptr_t a8 = 0, intptr_t a9 = 0) {
    return VM_Call(gvm, kCallOffset + number, a1, a2, a3, a4, a5, a6, a7, a8, a9);
  }
  // The host address of a scratch offset.
  uint8_t* Scratch(int offset = 0);
  // The module address of a scratch offset.
  intptr_t At(int offset = 0) const { return scratchAddress_ + offset; }

  // The message of the drop error body raises, "" when none.
  std::string DropMessage(const std::function<void()>& body);

  int32_t scratchAddress_ = 0;
  std::vector<gentityhead_t> entities_;
  std::vector<plrstate_t> players_;
};

}  // namespace svtest
