/* System calls: fifteen arguments, float arguments and results, the module called again
   from inside one of its own system calls, and a drop error raised by the host. */
#include "test_host.h"

static int depth;

static int Nested(int n) {
  /* Each level asks the host to call vmMain again, one level down. */
  depth++;
  const int below = n > 0 ? (int)host_call_module(1, n - 1) : 0;
  depth--;
  return below + n;
}

YVM_ENTRY intptr_t vmMain(int command, intptr_t arg0, intptr_t arg1, intptr_t arg2, intptr_t arg3, intptr_t arg4,
                          intptr_t arg5, intptr_t arg6, intptr_t arg7, intptr_t arg8, intptr_t arg9) {
  (void)arg1; (void)arg2; (void)arg3; (void)arg4; (void)arg5; (void)arg6; (void)arg7; (void)arg8; (void)arg9;
  switch (command) {
    case 0:
      break;
    case 1:
      return Nested((int)arg0);
    case 2:
      host_fail("stopped by the host");
      return 1;
    case 3:
      return arg0 + arg1 * 10 + arg2 * 100 + arg8 * 100000;
    default:
      return -1;
  }
  CHECK("fifteen", host_sum15(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, opaque(-15)),
        1 + 4 + 9 + 16 + 25 + 36 + 49 + 64 + 81 + 100 + 121 + 144 + 169 + 196 - 225);
  const float scaled = host_scale(opaquef(1.5f), opaque(-4), 0.25f);
  host_report_float("scaled", scaled);
  CHECK("float result", (int)(scaled * 4.0f), -23);
  CHECK("nested", Nested(opaque(5)), 15);
  CHECK("depth restored", depth, 0);
  host_print("done\n");
  return 0;
}
