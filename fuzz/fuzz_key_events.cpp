// Key and character events in any order against a table of bindings, in every connection
// state and with any key catchers: the routing must never index outside the key table, the
// keys-down bookkeeping must end with every key up after a release of all keys, and the
// binding lines must fit the command buffer's limits.
#include <cstdint>
#include <cstring>

#include "client/cl_console.h"
#include "client/cl_keys.h"
#include "client/cl_local.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "fuzz_support.h"

namespace {

const char* const bindings[] = {"+forward", "+zoom ; nextview;+strafe", "say hi", "", ";;;", "+a;+b;c;d", " + ",
                                "+attack;", "weapon 5"};
const int states[] = {CLST_DISCONNECTED, CLST_CONNECTING, CLST_ACTIVE, CLST_CINEMATIC, CLST_LOADING};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::StartCoreServices();
  test::DiscardPrints();
  Cvar_Get("r_fullscreen", "0", 0);
  CL_ClearKeys();
  CON_ResetForTests();
  CL_ClearHistory(78);
  Cbuf_Setup();
  memset(&cls, 0, sizeof(cls));
  memset(&clconn, 0, sizeof(clconn));
  cls.state = CLST_ACTIVE;

  // Each record: an operation byte, then a 16-bit argument.
  for (size_t i = 0; i + 3 <= size; i += 3) {
    const int op = data[i] % 6;
    const int argument = static_cast<int16_t>(data[i + 1] | (data[i + 2] << 8));
    // Enter and Tab in the console line reach the filesystem (the history file) and the
    // completion, which have their own tests; they stay out of this stream.
    const int key = argument == K_ENTER || argument == K_KP_ENTER || argument == K_TAB ? 'x' : argument;
    switch (op) {
      case 0:
        CL_HandleKeyEvent(key, true, static_cast<unsigned>(i));
        break;
      case 1:
        CL_HandleKeyEvent(key, false, static_cast<unsigned>(i));
        break;
      case 2:
        CL_HandleCharEvent(argument & 0xff);
        break;
      case 3:
        CL_SetBinding(argument % 400, bindings[(argument >> 9 & 0x7f) % (sizeof(bindings) / sizeof(bindings[0]))]);
        break;
      case 4:
        CL_SetKeyCatchers(argument & 15);
        break;
      case 5:
        cls.state = states[(argument & 0x7fff) % (sizeof(states) / sizeof(states[0]))];
        break;
    }
    if (Cbuf_PendingLength() > CBUF_SIZE / 2) {
      Cbuf_Setup();  // what the bindings queued is not run here
    }
  }
  CL_ReleaseAllKeys();
  for (int key = -2; key < MAX_KEYS + 2; key++) {
    fuzz::Check(!CL_KeyIsDown(key));
  }
  CL_ClearKeys();
  return 0;
}
