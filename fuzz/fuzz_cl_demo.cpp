// Demo files played back: every input is written as a demo file, the client plays it with
// "demo" and runs frames until it is done (at most 300). A damaged file must end in the
// demo's end, its truncation message or a drop error; a crash, a sanitizer report or a frame
// loop without end is a bug.
#include <cstdio>
#include <string>

#include "common/error.h"
#include "fuzz_support.h"
#include "support/client_session.h"
#include "support/recording_renderer.h"

namespace {

test::LoopbackSession session;
std::string demoPath;

bool Start() {
  static test::RecordingRenderer renderer;
  session.Start(CLIENT_GAMEDATA, test::RecordingRenderer::GetInterface);
  const std::string folder = session.Home() + "/kvdemo/demos";
  std::filesystem::create_directories(folder);
  demoPath = folder + "/input.dm_68";
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  FILE* file = fopen(demoPath.c_str(), "wb");
  fuzz::Check(file != nullptr);
  fuzz::Check(fwrite(data, 1, size, file) == size);
  fclose(file);
  Com_ResetErrorHistory();
  Com_WithRecoveryPoint([] { Cmd_ExecuteLine("demo input"); });
  for (int frame = 0; frame < 300 && cls.state != CLST_DISCONNECTED; frame++) {
    Com_WithRecoveryPoint([] { CL_RunClientFrame(16); });
  }
  Com_WithRecoveryPoint([] { CL_DisconnectFromServer(false); });
  session.DrainClient();
  return 0;
}
