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

// Version texts.
#define PRODUCT_VERSION "tazu 1.3"
#define PLATFORM_STRING "linux-x86_64"
#define PLATFORM_ARCH "linux x86_64"
#define BUILD_DATE "Jul 22 2008"
