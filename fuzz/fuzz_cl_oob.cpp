// Out-of-band packets reaching a client: the first input byte picks the connection state
// (disconnected, connecting, challenging, connected) and whether the packet comes from the
// server being joined or from a stranger; the rest is the text after the four 0xFF bytes.
// Replies must be bounded, strangers must not move the connection, and nothing may crash.
#include <cstring>

#include "common/error.h"
#include "fuzz_support.h"
#include "support/client_session.h"
#include "support/recording_renderer.h"

namespace {

test::LoopbackSession session;
netaddress_t server;
netaddress_t stranger;

bool Start() {
  static test::RecordingRenderer renderer;
  session.Start(CLIENT_GAMEDATA, test::RecordingRenderer::GetInterface);
  NET_TextToAdr("127.0.0.1:27960", &server, ADDR_IPV4);
  NET_TextToAdr("192.0.2.7:27960", &stranger, ADDR_IPV4);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  if (size < 1 || size > NET_MAX_DATAGRAM - 4) {
    return 0;
  }
  static const int states[] = {CLST_DISCONNECTED, CLST_CONNECTING, CLST_CHALLENGING, CLST_CONNECTED};
  memset(&clconn, 0, sizeof(clconn));
  clconn.serverAddress = server;
  cls.state = states[data[0] & 3];
  const bool fromServer = data[0] & 4;
  static uint8_t bytes[NET_MAX_DATAGRAM];
  memset(bytes, 0xFF, 4);
  memcpy(bytes + 4, data + 1, size - 1);
  msg_t message;
  MSG_InitRawBuffer(&message, bytes, sizeof(bytes));
  message.size = static_cast<int>(size + 3);
  Com_ResetErrorHistory();
  const int before = cls.state;
  Com_WithRecoveryPoint([&] { CL_HandlePacket(fromServer ? &server : &stranger, &message); });
  // A stranger never moves the connection on.
  fuzz::Check(fromServer || cls.state == before || cls.state == CLST_DISCONNECTED);
  session.DrainClient();
  return 0;
}
