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

static intptr_t Run(int command, const intptr_t* arguments) {
  switch (command) {
    case 0:
      break;
    case 1:
      return Nested((int)arguments[0]);
    case 2:
      host_fail("stopped by the host");
      return 1;
    case 3:
      return arguments[0] + arguments[1] * 10 + arguments[2] * 100 + arguments[8] * 100000;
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

YVM_MAIN(Run)
