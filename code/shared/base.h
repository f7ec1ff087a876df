/* What every header shared with the game modules stands on: fixed-width integers, offsetof,
   the vector types, and a layout check that reads the same in C11 and in C++. The engine's
   C++ and the C modules include the same files, so a record's size and offsets are checked
   on both sides of the interface. */
#ifndef SHARED_BASE_H
#define SHARED_BASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define SHARED_ASSERT(condition, message) static_assert(condition, message)
#else
#define SHARED_ASSERT(condition, message) _Static_assert(condition, message)
#endif

typedef float vec_t;
typedef vec_t vec3f_t[3];

#endif
