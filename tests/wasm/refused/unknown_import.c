/* A call to a function the module neither defines nor declares as a system call. */
#include "yvm_module.h"

__attribute__((import_module("env"), import_name("puts"))) int puts(const char* text);

YVM_ENTRY intptr_t vmMain(int command) { return puts(command ? "yes" : "no"); }
