// The bot library's struct reader on any bytes, into a record with every field kind
// (chars, ints, floats, strings, bounded and unsigned fields, arrays, nested records): the
// reader never writes outside the record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "botlib/bl_struct.h"
#include "fuzz_support.h"
#include "support/botlib_host.h"

namespace {

struct inner_t {
  int32_t count;
  float scale[2];
};

// Each member has a row of the same name in the fields table, so a changed type or array length
// must be changed there as well.
struct record_t {
  char letter;
  unsigned char code;
  int32_t number;
  int32_t percent;
  float speed;
  char name[STRUCT_STRING_SIZE];
  int32_t list[3];
  char letters[4];
  char names[2][STRUCT_STRING_SIZE];
  inner_t inner;
  inner_t pair[2];
};

// A row gives the name, offset, kind flags, array length, lower and upper bound, and nested
// description; the row with a null name ends the table. Here scale takes 2 elements, each from -1
// to 1.
const struct_field_t innerFields[] = {
    {"count", offsetof(inner_t, count), FIELD_INT | FIELD_UNSIGNED, 0, 0, 0, nullptr},
    {"scale", offsetof(inner_t, scale), FIELD_FLOAT | FIELD_ARRAY | FIELD_BOUNDED, 2, -1, 1, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
const struct_desc_t innerDesc = {sizeof(inner_t), innerFields};

// The array lengths must equal those in record_t, because a larger number would let the reader
// write past the member: list has 3 elements, letters 4, names and pair 2 each.
const struct_field_t fields[] = {
    {"letter", offsetof(record_t, letter), FIELD_CHAR, 0, 0, 0, nullptr},
    {"code", offsetof(record_t, code), FIELD_CHAR | FIELD_UNSIGNED, 0, 0, 0, nullptr},
    {"number", offsetof(record_t, number), FIELD_INT, 0, 0, 0, nullptr},
    {"percent", offsetof(record_t, percent), FIELD_INT | FIELD_BOUNDED, 0, 0, 100, nullptr},
    {"speed", offsetof(record_t, speed), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"name", offsetof(record_t, name), FIELD_STRING, 0, 0, 0, nullptr},
    {"list", offsetof(record_t, list), FIELD_INT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {"letters", offsetof(record_t, letters), FIELD_CHAR | FIELD_ARRAY, 4, 0, 0, nullptr},
    {"names", offsetof(record_t, names), FIELD_STRING | FIELD_ARRAY, 2, 0, 0, nullptr},
    {"inner", offsetof(record_t, inner), FIELD_RECORD, 0, 0, 0, &innerDesc},
    {"pair", offsetof(record_t, pair), FIELD_RECORD | FIELD_ARRAY, 2, 0, 0, &innerDesc},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
const struct_desc_t desc = {sizeof(record_t), fields};

}  // namespace

// Host and source are made anew for each input, so the block count at the end belongs to this
// input alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::FakeBotHost host;
  botlib_api_t* api = host.Bind();
  precomp_source_t* source =
      Precomp_LoadSourceMemory(reinterpret_cast<const char*>(data), static_cast<int>(size), "record.c");
  // Guard bytes around the record show any write outside it.
  struct {
    uint8_t before[64];
    record_t record;
    uint8_t after[64];
  } box;
  // The fill must come before the record is cleared, or it would overwrite the zeros. As 0x3c is
  // not zero, a stray string terminator in the guards shows up too.
  memset(&box, 0x3c, sizeof(box));
  memset(&box.record, 0, sizeof(box.record));
  // Up to four records are read from one source into the same memory, without clearing it in
  // between; the first failed read ends the loop.
  for (int i = 0; i < 4 && Struct_Read(source, &desc, &box.record); i++) {
    // strnlen returns the full field size when it finds no terminator, so an unterminated name
    // fails here.
    fuzz::Check(strnlen(box.record.name, STRUCT_STRING_SIZE) < STRUCT_STRING_SIZE);
  }
  // This runs after a failed read too, so a record abandoned halfway is also covered.
  for (size_t i = 0; i < sizeof(box.before); i++) {
    fuzz::Check(box.before[i] == 0x3c && box.after[i] == 0x3c);
  }
  // The source goes back before the library is reset, and only then must no zone block be left.
  Precomp_FreeSource(source);
  test::ResetBotLib(api);
  fuzz::Check(host.LiveZoneBlocks() == 0);
  return 0;
}
