/* The client's shared headers compiled as C, so that their layout checks hold on the C side
   of the interface too (the demo modules check them again in their bytecode build). */
#include "shared/cgame_api.h"
#include "shared/ui_api.h"

int ClientHeadersSnapshotSize(void) { return (int)sizeof(cgamesnapshot_t); }
