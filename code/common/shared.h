// Types, limits and attributes shared by every part of the engine and by the records that
// travel to game modules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/base.h"

#define PRINTF_LIKE(fmt, first) __attribute__((format(printf, fmt, first)))
#define NO_RETURN [[noreturn]]

constexpr int MAX_STRING_CHARS = 1024;   // longest command line, cvar value or print argument
constexpr int MAX_STRING_TOKENS = 1024;  // most tokens one command line splits into
constexpr int MAX_YPATH = 64;            // longest game path
constexpr int MAX_OSPATH = 256;          // longest operating-system path
constexpr int BIG_INFO_STRING = 8192;
constexpr int MAX_INFO_STRING = 1024;

using fshandle_t = int;

// Millisecond clock times come from the system clock and from journals, where a damaged
// file may make them jump anywhere; they are compared and stepped modulo 2^32, never by a
// signed subtraction or addition that could overflow.
constexpr int Com_ClockDelta(int later, int earlier) {
  return static_cast<int>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}
constexpr int Com_ClockAdd(int time, int msec) {
  return static_cast<int>(static_cast<uint32_t>(time) + static_cast<uint32_t>(msec));
}

// Version texts.
#define PRODUCT_VERSION "tazu 1.3"
#define PLATFORM_STRING "linux-x86_64"
#define PLATFORM_ARCH "linux x86_64"
#define BUILD_DATE "Jul 22 2008"
