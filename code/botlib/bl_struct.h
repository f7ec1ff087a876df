// The struct reader and writer: a braced block of a config file read field by field into a
// record in memory, driven by a table naming each field with its place, type and limits;
// and the same record written back in that syntax.
#pragma once

#include <cstdio>

#include "botlib/bl_precomp.h"

// Field types (the low byte) and flags.
constexpr int FIELD_CHAR = 1;
constexpr int FIELD_INT = 2;
constexpr int FIELD_FLOAT = 3;
constexpr int FIELD_STRING = 4;  // an 80-byte text: 79 characters and a NUL
constexpr int FIELD_RECORD = 6;
constexpr int FIELD_TYPE_MASK = 0xFF;
constexpr int FIELD_ARRAY = 0x100;
constexpr int FIELD_BOUNDED = 0x200;
constexpr int FIELD_UNSIGNED = 0x400;

constexpr int STRUCT_STRING_SIZE = 80;

struct struct_desc_t;

struct struct_field_t {
  const char* name;  // null ends a field list
  int offset;
  int type;
  int count;  // elements of an array
  float min;
  float max;
  const struct_desc_t* sub;  // FIELD_RECORD only
};

struct struct_desc_t {
  int size;  // bytes of one record, the step through arrays of them
  const struct_field_t* fields;
};

int Struct_Read(precomp_source_t* source, const struct_desc_t* desc, void* record);
// 1 when every write succeeded.
int Struct_Write(FILE* file, const struct_desc_t* desc, const void* record);
