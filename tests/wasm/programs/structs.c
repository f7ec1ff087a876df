/* Structs and memory: copies and zeroing that clang turns into 64-bit moves and memcpy or
   memset calls, arrays of structs, unions, bit fields, packed (unaligned) fields, struct
   arguments and results, and memory the host writes. */
#include "test_host.h"

/* Moves structs through memory in various ways and checks the resulting bytes as well as the
   fields. Run calls four groups in turn: whole-struct copies and fills on world, struct values
   with unions and bit fields, unaligned fields in records, and a buffer the host fills. Checksum
   condenses whole arrays into one number, so those checks depend on exact layout and little-endian
   byte order. */
typedef struct {
  int x, y, z;
} vec3i;

typedef struct {
  vec3i position;
  vec3i velocity;
  short flags;
  /* 18 bytes bring the struct to 44 with no padding, so a checksum over its bytes covers only
     defined fields. */
  char name[18];
} entity;

typedef union {
  float f;
  unsigned u;
  unsigned char b[4];
} word;

/* The widths add up to 32, so the fields share one word and storing one must preserve the others. */
typedef struct {
  unsigned a : 3;
  unsigned b : 7;
  signed c : 5;
  unsigned d : 17;
} bits;

/* Takes 11 bytes without padding: value sits at offset 1, half at 5 and last at 7, so array
   elements also start at odd addresses. */
typedef struct __attribute__((packed)) {
  char tag;
  int value;
  short half;
  int last;
} packed;

static entity world[16];
static packed records[3];

static vec3i Add(vec3i a, vec3i b) {
  vec3i r = {a.x + b.x, a.y + b.y, a.z + b.z};
  return r;
}

static void Spawn(entity* e, int i) {
  const entity fresh = {{i, i * 2, i * 3}, {1, -1, opaque(i)}, (short)(i | 0x100), "entity"};
  *e = fresh;
  /* Overwrites the terminator of "entity"; the initializer zeroed the rest of name, so the string
     still ends. */
  e->name[6] = (char)('a' + i);
}

static int Checksum(const void* data, int length) {
  const unsigned char* p = data;
  unsigned sum = 0;
  /* Multiplying before adding makes the sum depend on byte order; unsigned arithmetic lets it
     wrap. */
  for (int i = 0; i < length; i++) sum = sum * 31u + p[i];
  return (int)sum;
}

static void CopiesAndZeroing(void) {
  for (int i = 0; i < 16; i++) Spawn(&world[i], i);
  entity copy = world[opaque(5)];
  CHECK("copy", copy.position.y + copy.velocity.z + copy.flags, 10 + 5 + 0x105);
  CHECK("copy name", copy.name[6], 'f');
  world[3] = world[opaque(7)];
  CHECK("assign", world[3].position.z, 21);
  entity blank;
  __builtin_memset(&blank, 0, sizeof(blank));
  world[opaque(9)] = blank;
  CHECK("zeroed", Checksum(&world[9], sizeof(entity)), 0);
  __builtin_memset(&world[10].velocity, 0xff, sizeof(vec3i));
  CHECK("memset", world[10].velocity.y, -1);
  /* Source and destination overlap by six bytes, so a plain forward copy would repeat "en" instead
     of giving "enentitya". */
  __builtin_memmove(&world[0].name[2], &world[0].name[0], 8);
  CHECK("memmove", world[0].name[2] == 'e' && world[0].name[8] == 'a', 1);
  /* Covers every change made to world above, so altering Spawn or any earlier step changes the
     expected number. */
  CHECK("world", Checksum(world, sizeof(world)), -2050963705);
  long long wide[4] = {0};
  wide[opaque(1)] = wide[opaque(0)];
  CHECK("64-bit zero", (int)wide[1], 0);
}

static void ValuesAndUnions(void) {
  vec3i a = {opaque(1), 2, 3}, b = {10, opaque(20), 30};
  const vec3i s = Add(a, b);
  CHECK("struct result", s.x * 10000 + s.y * 100 + s.z, 112233);
  word w;
  w.f = opaquef(-2.0f);
  CHECK("union", (int)w.u, (int)0xc0000000u);
  CHECK("union bytes", w.b[3], 0xc0);
  bits f;
  __builtin_memset(&f, 0, sizeof(f));
  f.a = 5;
  f.b = (unsigned)opaque(100);
  f.c = -3;
  f.d = 99999;
  CHECK("bit fields", (int)f.a + (int)f.b + f.c + (int)f.d, 5 + 100 - 3 + 99999);
  /* 101 still fits the seven bits, whose limit is 127. */
  f.b++;
  CHECK("bit field wrap", (int)f.b, 101);
}

static void Packed(void) {
  for (int i = 0; i < 3; i++) {
    records[i].tag = (char)('x' + i);
    records[i].value = opaque(0x11223344) + i;
    records[i].half = (short)(opaque(-2) - i);
    records[i].last = -opaque(i) * 1000;
  }
  int sum = 0;
  for (int i = 0; i < 3; i++) sum += records[i].value + records[i].half + records[i].last;
  /* The offsets add 0 + 1 + 2, the halves -2 - 3 - 4 and the last fields 0 - 1000 - 2000. */
  CHECK("packed", sum, 3 * 0x11223344 + 3 - 9 - 3000);
  const unsigned char* raw = (const unsigned char*)&records[1];
  /* Reads the low two bytes of 0x11223345, starting right after tag. */
  CHECK("packed bytes", raw[1] | raw[2] << 8, 0x3345);
  CHECK("packed checksum", Checksum(records, sizeof(records)), 1850175612);
}

static void HostWrites(void) {
  char buffer[40];
  for (int i = 0; i < 40; i++) buffer[i] = (char)i;
  /* The old bytes are 3 to 32, which sum to 525. The next check looks at both neighbours, 2 and
     33, to catch a fill that runs over. */
  CHECK("fill returns", host_fill(buffer + 3, 30, 'z'), (3 + 32) * 30 / 2);
  CHECK("fill wrote", buffer[2] == 2 && buffer[3] == 'z' && buffer[32] == 'z' && buffer[33] == 33, 1);
}

static intptr_t Run(int command, const intptr_t* arguments) {
  (void)arguments;
  if (command != 0) return -1;
  CopiesAndZeroing();
  ValuesAndUnions();
  Packed();
  HostWrites();
  return 0;
}

YVM_MAIN(Run)
