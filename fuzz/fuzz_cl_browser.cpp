// The server browser's readers of outside bytes: with the first input byte even, the rest is
// a master server's reply from the master that was asked; odd, it is "servercache.dat"
// loaded by the UI's call (a whole one, with its counts, is written at build time). Afterwards every list is walked through the UI's services over
// the counts it reports, which must stay inside the lists.
#include <cstdio>
#include <string>

#include "client/cl_browser.h"
#include "fuzz_support.h"
#include "support/client_session.h"
#include "support/recording_renderer.h"

namespace {

test::LoopbackSession session;
netaddress_t master;

bool Start() {
  static test::RecordingRenderer renderer;
  session.Start(CLIENT_GAMEDATA, test::RecordingRenderer::GetInterface);
  Cvar_Get("sv_master1", "", 0);
  Cvar_SetForced("sv_master1", "127.0.0.1:27950");
  NET_TextToAdr("127.0.0.1:27950", &master, ADDR_IPV4);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  // A whole cache file is 675852 bytes; a master's reply one datagram.
  if (size < 1 || size - 1 > static_cast<size_t>((data[0] & 1) ? 700000 : NET_MAX_DATAGRAM)) {
    return 0;
  }
  CL_ResetBrowserForTests();
  if (data[0] & 1) {
    FILE* file = fopen((session.Home() + "/servercache.dat").c_str(), "wb");
    fuzz::Check(file != nullptr);
    fwrite(data + 1, 1, size - 1, file);
    fclose(file);
    BRW_LoadCache();
  } else {
    Cmd_ExecuteLine("globalservers 0 68");
    static uint8_t bytes[NET_MAX_DATAGRAM];
    memcpy(bytes, data + 1, size - 1);
    msg_t message;
    MSG_InitRawBuffer(&message, bytes, sizeof(bytes));
    message.size = static_cast<int>(size - 1);
    CL_ServersResponsePacket(master, &message);
  }
  for (int list = 0; list <= 3; list++) {
    const int count = BRW_ServerCount(list);
    fuzz::Check(count >= -1 && count <= 4096);
    char text[1024];
    for (int i = 0; i < count; i++) {
      BRW_InfoText(list, i, text, sizeof(text));
      BRW_AddressText(list, i, text, sizeof(text));
    }
  }
  session.DrainClient();
  return 0;
}
