// The executable's entry point.
#include "common/frame/frame.h"

int main(int argc, char** argv) { Sys_EngineMain(argc, argv); }
