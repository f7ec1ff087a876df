// The executable's entry point.
#include "sys/sys.h"

int main(int argc, char** argv) { Sys_EngineMain(argc, argv); }
