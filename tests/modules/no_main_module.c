/* A library with dllEntry but no vmMain: loading must refuse it. */
#include <stdint.h>

void dllEntry(intptr_t (*entry)(intptr_t, ...)) { (void)entry; }
