// The struct reader and writer: field kinds, arrays, bounds and their messages, nested
// records, and records written then read back.
#include <cstddef>
#include <cstring>

#include "botlib/bl_struct.h"
#include "precomp_fixture.h"
#include "support/engine_fixture.h"

namespace test {
namespace {

// Serves both as the single member inner and as the elements of pair in record_t, so the same
// descriptor is applied at several offsets.
struct inner_t {
  int32_t count;
  float scale;
};

// Some members are wider than the values they accept: number and wide are both stored in 32 bits,
// but the reader takes only -32768 to 32767 for number and 0 to 65535 for wide.
struct record_t {
  char letter;
  unsigned char code;
  int32_t number;
  int32_t wide;
  int32_t percent;
  float speed;
  float range;
  char name[STRUCT_STRING_SIZE];
  int32_t list[3];
  float offsets[2];
  inner_t inner;
  inner_t pair[2];
};

// Offsets count from the start of inner_t, not of the record around it. The entry with a null name
// ends the table, since struct_desc_t carries no count.
const struct_field_t innerFields[] = {
    {"count", offsetof(inner_t, count), FIELD_INT, 0, 0, 0, nullptr},
    {"scale", offsetof(inner_t, scale), FIELD_FLOAT, 0, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
const struct_desc_t innerDesc = {sizeof(inner_t), innerFields};

// The columns are name, offset, kind with flags, array length, lower bound, upper bound and nested
// descriptor. Bounds count only with FIELD_BOUNDED: number has 0 and 0 there and still accepts
// -32768. An array length must match the member in record_t, or elements would land in its
// neighbour.
const struct_field_t recordFields[] = {
    {"letter", offsetof(record_t, letter), FIELD_CHAR, 0, 0, 0, nullptr},
    {"code", offsetof(record_t, code), FIELD_CHAR | FIELD_UNSIGNED, 0, 0, 0, nullptr},
    {"number", offsetof(record_t, number), FIELD_INT, 0, 0, 0, nullptr},
    {"wide", offsetof(record_t, wide), FIELD_INT | FIELD_UNSIGNED, 0, 0, 0, nullptr},
    {"percent", offsetof(record_t, percent), FIELD_INT | FIELD_BOUNDED, 0, 0, 100, nullptr},
    {"speed", offsetof(record_t, speed), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"range", offsetof(record_t, range), FIELD_FLOAT | FIELD_BOUNDED, 0, -1.5f, 2.5f, nullptr},
    {"name", offsetof(record_t, name), FIELD_STRING, 0, 0, 0, nullptr},
    {"list", offsetof(record_t, list), FIELD_INT | FIELD_ARRAY, 3, 0, 0, nullptr},
    {"offsets", offsetof(record_t, offsets), FIELD_FLOAT | FIELD_ARRAY, 2, 0, 0, nullptr},
    {"inner", offsetof(record_t, inner), FIELD_RECORD, 0, 0, 0, &innerDesc},
    {"pair", offsetof(record_t, pair), FIELD_RECORD | FIELD_ARRAY, 2, 0, 0, &innerDesc},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
const struct_desc_t recordDesc = {sizeof(record_t), recordFields};

class BotLibStruct : public BotLibPrecompTest {
 protected:
  // Answers what Struct_Read returned, 1 for success and 0 for an error. The record is not cleared
  // here, so the caller decides what unnamed fields hold beforehand. The name rec.c is the one
  // that the expected messages in Limits start with.
  int Read(const std::string& text, record_t* record) {
    precomp_source_t* source = Precomp_LoadSourceMemory(text.data(), static_cast<int>(text.size()), "rec.c");
    const int ok = Struct_Read(source, &recordDesc, record);
    Precomp_FreeSource(source);
    return ok;
  }

  // Fills every byte with 0x55, so that a field the reader skipped can be told from one it set to
  // zero; an untouched int32_t reads as 0x55555555.
  record_t Fresh() {
    record_t r;
    memset(&r, 0x55, sizeof(r));
    return r;
  }
};

TEST_F(BotLibStruct, ReadsEveryKind) {
  record_t r = Fresh();
  // Fields follow one another without separators, while array elements need commas. The float
  // field range is given the integer 2 on purpose, and each element of pair names just one of its
  // two members.
  ASSERT_EQ(Read("{ letter 'q' code 200 number -32768 wide 65535 percent 100 speed -2.5 range 2 "
                 "name \"rocket launcher\" list { 1, -2, 3 } offsets { 0.5, 7 } inner { count 9 scale 1.25 } "
                 "pair { { count 1 }, { scale 3 } } }",
                 &r),
            1)
      << host.Printed();
  EXPECT_EQ(r.letter, 'q');
  EXPECT_EQ(r.code, 200);
  EXPECT_EQ(r.number, -32768);
  EXPECT_EQ(r.wide, 65535);
  EXPECT_EQ(r.percent, 100);
  EXPECT_EQ(r.speed, -2.5f);
  EXPECT_EQ(r.range, 2.0f);
  EXPECT_STREQ(r.name, "rocket launcher");
  EXPECT_EQ(r.list[0], 1);
  EXPECT_EQ(r.list[1], -2);
  EXPECT_EQ(r.list[2], 3);
  EXPECT_EQ(r.offsets[0], 0.5f);
  EXPECT_EQ(r.offsets[1], 7.0f);
  EXPECT_EQ(r.inner.count, 9);
  EXPECT_EQ(r.inner.scale, 1.25f);
  EXPECT_EQ(r.pair[0].count, 1);
  EXPECT_EQ(r.pair[1].scale, 3.0f);
  EXPECT_EQ(host.Printed(), "");
}

// Each text must stop at one error. A minus sign is refused outright for the unsigned wide, but
// percent is signed, so -1 is read and then fails its bounds. The fourth element of list comes
// when the array is already full, so 4 is taken for a field name.
TEST_F(BotLibStruct, Limits) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"{ number 40000 }", "value 40000 out of range [-32768, 32767]"},
      {"{ number 4294967295 }", "value 4294967295 out of range [-32768, 32767]"},
      {"{ number -32769 }", "value -32769 out of range [-32768, 32767]"},
      {"{ wide 65536 }", "value 65536 out of range [0, 65535]"},
      {"{ wide -1 }", "expected unsigned value, found -"},
      {"{ percent 101 }", "value 101 out of range [0, 100]"},
      {"{ percent -1 }", "value -1 out of range [0, 100]"},
      {"{ letter 128 }", "value 128 out of range [-128, 127]"},
      {"{ code 256 }", "value 256 out of range [0, 255]"},
      {"{ range 2.75 }", "float out of range [-1.500000, 2.500000]"},
      {"{ range 3 }", "value 3 out of range [-1.500000, 2.500000]"},
      {"{ number 1.5 }", "unexpected float"},
      {"{ number + 1 }", "unexpected punctuation +"},
      {"{ number x }", "expected number, found x"},
      {"{ Number 1 }", "unknown structure field Number"},
      {"{ name 5 }", "expected a string, found 5"},
      {"{ list { 1 2 } }", "expected a comma, found 2"},
      {"{ list { 1, 2, 3, 4 } }", "unknown structure field 4"},
      {"number 1 }", "expected {, found number"},
      {"{ number 1", "couldn't read expected token"},
  };
  for (const auto& c : cases) {
    record_t r = Fresh();
    // Errors() is compared as a whole below, so the message of the case before must be gone.
    host.ClearPrints();
    EXPECT_EQ(Read(c.text, &r), 0) << c.text;
    EXPECT_EQ(Errors(), std::string("file rec.c, line 1: ") + c.error + "\n") << c.text;
  }
  // 40000 is refused for number but fits the unsigned range of wide.
  record_t r = Fresh();
  EXPECT_EQ(Read("{ wide 40000 }", &r), 1);
  EXPECT_EQ(r.wide, 40000);
}

TEST_F(BotLibStruct, ArraysAndStringsAndChars) {
  record_t r = Fresh();
  ASSERT_EQ(Read("{ list { 1, 2 } }", &r), 1);
  EXPECT_EQ(r.list[0], 1);
  EXPECT_EQ(r.list[1], 2);
  EXPECT_EQ(r.list[2], 0x55555555) << "an element not given is left untouched";
  r = Fresh();
  // An empty list is accepted, and so is a comma after the last element.
  ASSERT_EQ(Read("{ list { } offsets { 1, 2, } }", &r), 1);
  EXPECT_EQ(r.list[0], 0x55555555);
  EXPECT_EQ(r.offsets[1], 2.0f);

  r = Fresh();
  ASSERT_EQ(Read("{ name \"" + std::string(100, 'n') + "\" }", &r), 1);
  // Text that is too long is cut without an error: 79 of the 100 characters stay, followed by the
  // closing zero.
  EXPECT_EQ(strlen(r.name), 79u);
  r = Fresh();
  ASSERT_EQ(Read("{ letter -5 code 'z' }", &r), 1);
  EXPECT_EQ(r.letter, -5);
  EXPECT_EQ(r.code, 'z');
}

TEST_F(BotLibStruct, WrittenRecordsReadBackEqual) {
  TempDir dir;
  record_t r;
  // Padding and the unused tail of name are zeroed too, because the memcmp at the end compares
  // every byte of the two records.
  memset(&r, 0, sizeof(r));
  r.letter = -7;
  r.code = 250;
  r.number = -1234;
  r.wide = 60000;
  r.percent = 42;
  // The fractions used here are exact in binary and short in decimal, such as 0.125 for 1/8, so
  // nothing is lost in the text and the bytes can match again.
  r.speed = 1.5f;
  r.range = -1.25f;
  snprintf(r.name, sizeof(r.name), "plasma gun");
  r.list[0] = 3;
  r.list[2] = -9;
  r.offsets[0] = 2;
  r.offsets[1] = 0.125f;
  r.inner = {11, 0.75f};
  r.pair[0] = {1, 2};
  r.pair[1] = {3, 4.5f};
  const std::string path = dir.Path() + "/record.c";
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Struct_Write(file, &recordDesc, &r), 1);
  // Closing flushes the buffered output, which must reach the file before it is opened for
  // reading.
  fclose(file);

  std::string text;
  {
    FILE* in = fopen(path.c_str(), "rb");
    // A single read has to take in the whole file; a record written in more than 4096 bytes would
    // lose its closing brace here.
    char buffer[4096];
    const size_t n = fread(buffer, 1, sizeof(buffer), in);
    fclose(in);
    text.assign(buffer, n);
  }
  // Each field line is a tab, the name, a tab and the value, ended by CR LF. Floats drop needless
  // zeros, so 2 is written without a point, and a char field is written as a number.
  EXPECT_NE(text.find("\tspeed\t1.5\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\toffsets\t{2,0.125}\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tletter\t-7\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tname\t\"plasma gun\"\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(0, 3), "{\r\n");
  EXPECT_EQ(text.substr(text.size() - 3), "}\r\n");

  record_t back;
  memset(&back, 0, sizeof(back));
  ASSERT_EQ(Read(text, &back), 1) << host.Printed() << text;
  EXPECT_EQ(memcmp(&back, &r, sizeof(r)), 0) << text;
}

// Writes to /dev/full fail for lack of space, but stdio may hold a short text in its buffer until
// a flush. Answering 0 therefore takes a check that also covers flushing, not just the separate
// prints.
TEST_F(BotLibStruct, FailedWritesAnswerZero) {
  record_t r;
  memset(&r, 0, sizeof(r));
  FILE* full = fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(Struct_Write(full, &recordDesc, &r), 0);
  fclose(full);
}

}  // namespace
}  // namespace test
