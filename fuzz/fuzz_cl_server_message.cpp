// Server messages as a client joined to a server reads them: the client has taken a real
// game state (the demo level is loaded) and every input is the payload of one more message
// from that server, in the message layer's coded form. Every refusal must be a drop error;
// a crash, a sanitizer report or a read outside the message is a bug.
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>

#include "common/error.h"
#include "fuzz_support.h"
#include "support/client_session.h"
#include "support/recording_renderer.h"

namespace {

test::LoopbackSession session;
clgame_t joined;
clconnection_t joinedConnection;
int joinedState;

static_assert(std::is_trivially_copyable_v<clgame_t> && std::is_trivially_copyable_v<clconnection_t>,
              "the joined client is kept as bytes");

bool Start() {
  // A server may move the client to the base game: stand-in base paks (made at build time)
  // let that load instead of ending the program as a missing installation does.
  std::filesystem::create_directories(session.Home() + "/basekv");
  for (int i = 0; i <= 8; i++) {
    const std::string name = "/pak" + std::to_string(i) + ".pk3";
    std::filesystem::copy_file(CLIENT_BASE_PAKS + name, session.Home() + "/basekv" + name);
  }
  static test::RecordingRenderer renderer;
  session.Start(CLIENT_GAMEDATA, test::RecordingRenderer::GetInterface);
  session.Join();
  session.SendGamestate();
  fuzz::Check(cls.state == CLST_PRIMED);
  joined = cl;
  joinedConnection = clconn;
  joinedState = cls.state;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  if (size > MAX_MSGLEN) {
    return 0;
  }
  cl = joined;
  clconn = joinedConnection;
  cls.state = joinedState;
  static uint8_t bytes[MAX_MSGLEN];
  memcpy(bytes, data, size);
  msg_t message;
  MSG_InitBuffer(&message, bytes, sizeof(bytes));
  message.size = static_cast<int>(size);
  MSG_StartReading(&message);
  Com_ResetErrorHistory();
  Com_WithRecoveryPoint([&] { CL_ParseServerMessage(&message); });
  fuzz::Check(cl.snap.entityCount >= 0 && cl.snap.entityCount <= PARSE_ENTITY_RING);
  session.DrainClient();
  return 0;
}
