/* The CPU benchmark's programs (bench/wasm_cpu.cpp), one per source file beside cpu.c, which
   runs the one a command names. Each returns a checksum of its result. */
#ifndef CPU_PROGRAMS_H
#define CPU_PROGRAMS_H

#include <math.h>

#include "yvm_module.h"

int CpuListProgram(void);
int CpuIntMatrixProgram(void);
int CpuLexerProgram(void);
int CpuCrc16Program(void);
int CpuFrameProgram(void);

typedef struct {
  float x, y, z;
} vec3;

void VecAdd(const vec3* a, const vec3* b, vec3* out);
void VecSub(const vec3* a, const vec3* b, vec3* out);
void VecScaleAdd(const vec3* a, float scale, const vec3* b, vec3* out);
float VecDot(const vec3* a, const vec3* b);
float VecLength(const vec3* v);
float VecNormalize(vec3* v);
float Clamp(float value, float low, float high);

#endif
