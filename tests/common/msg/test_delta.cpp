// Delta coding of user commands, entity states and player states: random round trips, the
// exact wire sequences that peers must read alike, hostile counts and numbers, and the traces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/cvar.h"
#include "common/msg/delta.h"
#include "support/engine_fixture.h"

namespace {

using Wire = std::vector<std::pair<int, int>>;  // (value, width) in write order

// The msg_t keeps a pointer into the bytes beside it, so a Buffer has to stay put: a copy's msg
// would still point at the first one's storage. Tests that need several streams make a new Buffer
// for each.
struct Buffer {
  std::vector<uint8_t> bytes;
  msg_t msg;
  explicit Buffer(int capacity = MAX_MSGLEN) : bytes(static_cast<size_t>(capacity)) {
    MSG_InitBuffer(&msg, bytes.data(), capacity);
  }
};

// The stream must be exactly what writing these fields one by one gives; returns their
// count of logical bits (before Huffman coding).
int ExpectStream(const msg_t& actual, const Wire& wire) {
  // The expected stream goes through the same MSG_WriteBits, so the comparison holds after Huffman
  // coding, where bitPos no longer equals the sum of the widths. A negative width marks a signed
  // field and counts by its size: {1, 1}, {0, 8}, {0, 1} returns 10.
  Buffer expected;
  int bits = 0;
  for (const auto& [value, width] : wire) {
    MSG_WriteBits(&expected.msg, value, width);
    bits += width < 0 ? -width : width;
  }
  EXPECT_EQ(actual.bitPos, expected.msg.bitPos);
  EXPECT_EQ(actual.size, expected.msg.size);
  EXPECT_EQ(memcmp(actual.data, expected.bytes.data(), static_cast<size_t>(actual.size)), 0);
  return bits;
}

uint32_t Bits(float f) {
  uint32_t b;
  // memcpy keeps the exact bit pattern, which a numeric conversion would lose, and avoids reading
  // a float through an integer pointer.
  memcpy(&b, &f, sizeof(b));
  return b;
}

// Stores the raw word at the row's offset, so one routine serves both float and integer rows. For
// a float row the caller passes the float's bits, not its rounded value.
void SetWord(void* record, const netfield_t& field, uint32_t word) {
  memcpy(static_cast<uint8_t*>(record) + field.offset, &word, sizeof(word));
}

// A random value that travels exactly: integers within their width, floats of every class
// except minus zero (which comes back as plus zero, by design).
uint32_t RandomField(std::mt19937& random, int width) {
  // Width 0 marks a float row. The cases fall on both sides of the short 13-bit form: whole
  // numbers from -4500 to 4499 straddle its range of -4096 to 4095, 4096 is the first whole number
  // past it, and sevenths, NaN and -1e20 need all 32 bits.
  if (width == 0) {
    switch (random() % 6) {
      case 0: return Bits(static_cast<float>(static_cast<int>(random() % 9000) - 4500));
      case 1: return Bits(0.0f);
      case 2: return Bits(static_cast<float>(random() % 100000) / 7.0f);
      case 3: return Bits(std::numeric_limits<float>::quiet_NaN());
      case 4: return Bits(-1.0e20f);
      default: return Bits(4096.0f);
    }
  }
  // A plain random word would almost never be zero, yet entity rows have a bit of their own for
  // zero, so a quarter of the integers are forced to it.
  if (random() % 4 == 0) {
    return 0;
  }
  const int w = width < 0 ? -width : width;
  uint32_t v = static_cast<uint32_t>(random());
  // The test for w < 32 also keeps the shift legal, as shifting a 32-bit value by 32 is undefined.
  // A signed field is then sign-extended as the reader will do it: with width -8, 0x9C has bit 7
  // set and becomes 0xFFFFFF9C, which is -100.
  if (w < 32) {
    v &= (1u << w) - 1;
    if (width < 0 && (v >> (w - 1)) & 1) {
      v |= ~0u << w;
    }
  }
  return v;
}

// Starts from a copy of base and changes about a third of the rows, so that unchanged rows lie
// between changed ones. The number is set apart from the rows because it travels ahead of them in
// the stream.
entstate_t RandomEntity(std::mt19937& random, const entstate_t& base, int number) {
  entstate_t e = base;
  e.entityNum = number;
  for (const netfield_t& field : entityFieldTable) {
    if (random() % 3 == 0) {
      SetWord(&e, field, RandomField(random, field.bits));
    }
  }
  return e;
}

plrstate_t RandomPlayer(std::mt19937& random, const plrstate_t& base) {
  plrstate_t p = base;
  for (const netfield_t& field : playerFieldTable) {
    if (random() % 3 == 0) {
      SetWord(&p, field, RandomField(random, field.bits));
    }
  }
  // The four arrays are filled apart from the table rows, since they travel after them with a mask
  // per array. The first three get values that fit 16 signed bits and come back unaltered;
  // powerups use the full 32.
  for (int i = 0; i < 16; i++) {
    if (random() % 5 == 0) p.stats[i] = static_cast<int16_t>(random());
    if (random() % 5 == 0) p.persistant[i] = static_cast<int16_t>(random());
    if (random() % 5 == 0) p.ammo[i] = static_cast<int16_t>(random());
    if (random() % 5 == 0) p.powerups[i] = static_cast<int32_t>(random());
  }
  // These two are never sent. Random values here let the round trip show that the reader keeps its
  // baseline's values instead.
  p.gameLocal = static_cast<int32_t>(random());
  p.latency = static_cast<int32_t>(random());
  return p;
}

usercommand_t RandomCommand(std::mt19937& random, const usercommand_t& previous) {
  usercommand_t c = previous;
  const int step = static_cast<int>(random() % 4);
  // Steps of 0 to 299 cross the limit of 255 between the 8-bit time difference and the full 32-bit
  // time, and one command in four jumps to an arbitrary time, forwards or backwards.
  c.cmdTime = step == 0 ? static_cast<int32_t>(random()) : previous.cmdTime + static_cast<int>(random() % 300);
  if (random() % 2) c.aimAngles[0] = static_cast<int32_t>(random() & 0xFFFF);
  if (random() % 2) c.aimAngles[1] = static_cast<int32_t>(random() & 0xFFFF);
  if (random() % 4 == 0) c.aimAngles[2] = static_cast<int32_t>(random() & 0xFFFF);
  if (random() % 3 == 0) c.buttonBits = static_cast<int32_t>(random() & 0xFFFF);
  if (random() % 5 == 0) c.weaponNum = static_cast<uint8_t>(random());
  if (random() % 2) c.moveForward = static_cast<int8_t>(random());
  if (random() % 2) c.moveRight = static_cast<int8_t>(random());
  if (random() % 3 == 0) c.moveUp = static_cast<int8_t>(random());
  return c;
}

// The error level body unwinds with; repeats are forgotten first, so that a run of expected
// drop errors does not escalate to a fatal one.
template <class Body>
int DropLevel(Body&& body) {
  Com_ResetErrorHistory();
  return test::CatchError(body);
}

}  // namespace

TEST(Delta, UserCommandsRoundTrip) {
  std::mt19937 random(1);
  for (const bool keyed : {true, false}) {
    Buffer b;
    std::vector<usercommand_t> sent;
    std::vector<int> keys;
    usercommand_t previous = {};
    for (int i = 0; i < 400; i++) {
      // About one command in six repeats the previous one, to cover the form with no changed
      // fields.
      const usercommand_t current = random() % 6 ? RandomCommand(random, previous) : previous;
      const int key = static_cast<int>(random());
      keyed ? MSG_WriteUserCmdKeyed(&b.msg, key, &previous, &current) : MSG_WriteUserCmdPlain(&b.msg, &previous, &current);
      sent.push_back(current);
      keys.push_back(key);
      previous = current;
    }
    ASSERT_EQ(b.msg.hasOverflowed, 0);
    MSG_StartReading(&b.msg);
    // The reader starts from the same zeroed command as the writer. Each command is a delta
    // against the one before it, so a wrong start or one misread field would spoil those that
    // follow.
    usercommand_t got = {};
    for (size_t i = 0; i < sent.size(); i++) {
      // Reading into the previous command itself works too.
      keyed ? MSG_ReadUserCmdKeyed(&b.msg, keys[i], &got, &got) : MSG_ReadUserCmdPlain(&b.msg, &got, &got);
      ASSERT_EQ(memcmp(&got, &sent[i], sizeof(got)), 0) << i;
    }
    // Ending exactly at the size shows that the reader used up as many bytes as the writer
    // produced, not merely that the values matched.
    EXPECT_EQ(b.msg.readPos, b.msg.size);
  }
}

TEST(Delta, UserCommandWireForms) {
  usercommand_t previous = {};
  previous.cmdTime = 1000;
  previous.aimAngles[1] = 300;
  usercommand_t same = previous;

  // Identical commands: the short time (9 bits) and one 0 bit.
  Buffer idle;
  MSG_WriteUserCmdKeyed(&idle.msg, 77, &previous, &same);
  EXPECT_EQ(ExpectStream(idle.msg, {{1, 1}, {0, 8}, {0, 1}}), 10);

  struct TimeCase {
    int cmdTime;
    Wire wire;
  };
  // The short form holds a difference of 0 to 255 from the previous time of 1000. 1255 just fits;
  // 1256 would need 256 and 999 would need -1, so both send a 0 bit and the whole time.
  const TimeCase times[] = {
      {1255, {{1, 1}, {255, 8}, {0, 1}}},
      {1256, {{0, 1}, {1256, 32}, {0, 1}}},
      {999, {{0, 1}, {999, 32}, {0, 1}}},
  };
  for (const TimeCase& t : times) {
    Buffer b;
    same.cmdTime = t.cmdTime;
    MSG_WriteUserCmdKeyed(&b.msg, 77, &previous, &same);
    ExpectStream(b.msg, t.wire);
  }

  // Changed fields go keyed with key XOR time, in wire order; byte fields read back signed.
  usercommand_t moved = previous;
  moved.cmdTime = 1010;
  moved.aimAngles[0] = 0x1234;
  moved.moveRight = -100;
  moved.weaponNum = 3;
  const int key = 0x5A5A0F0F;
  // Only the low bits of the key reach the wire. 1010 is 0x3F2, so k is 0x5A5A0CFD and ends in
  // 0xFD: -100 (0x9C) travels as 0x61 and weapon 3 as 0xFE. The reader needs the new time before
  // it can undo this, which is why the time comes first and unkeyed.
  const int k = key ^ 1010;
  Buffer b;
  MSG_WriteUserCmdKeyed(&b.msg, key, &previous, &moved);
  ExpectStream(b.msg, {{1, 1}, {10, 8}, {1, 1}, {1, 1}, {0x1234 ^ k, 16}, {0, 1}, {0, 1}, {0, 1},
                       {1, 1}, {-100 ^ k, 8}, {0, 1}, {0, 1}, {1, 1}, {3 ^ k, 8}});
  MSG_StartReading(&b.msg);
  // Left uninitialised on purpose of the check below: the 300 in aimAngles[1] was not sent and can
  // only come from previous.
  usercommand_t got;
  MSG_ReadUserCmdKeyed(&b.msg, key, &previous, &got);
  EXPECT_EQ(got.moveRight, -100);
  EXPECT_EQ(got.aimAngles[1], 300);

  // The plain form: no whole-command bit and no key.
  Buffer plain;
  MSG_WriteUserCmdPlain(&plain.msg, &previous, &moved);
  ExpectStream(plain.msg, {{1, 1}, {10, 8}, {1, 1}, {0x1234, 16}, {0, 1}, {0, 1}, {0, 1},
                           {1, 1}, {-100, 8}, {0, 1}, {0, 1}, {1, 1}, {3, 8}});
}

TEST(Delta, EntitiesRoundTrip) {
  test::StartCoreServices();
  std::mt19937 random(2);
  Buffer b;
  std::vector<entstate_t> from, to;
  entstate_t baseline = {};
  for (int i = 0; i < 300; i++) {
    const int number = static_cast<int>(random() % MAX_GENTITIES);
    baseline = RandomEntity(random, baseline, number);
    from.push_back(baseline);
    to.push_back(random() % 8 ? RandomEntity(random, baseline, number) : baseline);
    // The force flag makes even an unchanged entity leave a record. Without it the reading loop,
    // which expects one record per pair, would fall out of step.
    MSG_WriteDeltaEntity(&b.msg, &from.back(), &to.back(), true);
  }
  MSG_WriteDeltaEntity(&b.msg, &from[0], nullptr, false);
  ASSERT_EQ(b.msg.hasOverflowed, 0);

  MSG_StartReading(&b.msg);
  for (size_t i = 0; i < from.size(); i++) {
    // The caller takes the entity number off the stream and hands it to MSG_ReadEntityDelta, which
    // reads on from the bit after it.
    const int number = MSG_ReadNBits(&b.msg, GENTITYNUM_BITS);
    ASSERT_EQ(number, to[i].entityNum);
    entstate_t got = from[i];
    MSG_ReadEntityDelta(&b.msg, &got, &got, number);
    ASSERT_EQ(memcmp(&got, &to[i], sizeof(got)), 0) << i;
  }
  const int number = MSG_ReadNBits(&b.msg, GENTITYNUM_BITS);
  entstate_t removed;
  MSG_ReadEntityDelta(&b.msg, &from[0], &removed, number);
  // A removed entity comes back zeroed except for its number, which becomes ENTNUM_NONE rather
  // than the number that was on the wire.
  entstate_t expected = {};
  expected.entityNum = ENTNUM_NONE;
  EXPECT_EQ(memcmp(&removed, &expected, sizeof(removed)), 0);
  EXPECT_EQ(b.msg.readPos, b.msg.size);
}

TEST(Delta, EntityWireForms) {
  test::StartCoreServices();
  entstate_t from = {};
  from.entityNum = 37;

  Buffer unchanged;
  MSG_WriteDeltaEntity(&unchanged.msg, &from, &from, false);
  EXPECT_EQ(unchanged.msg.bitPos, 0);

  Buffer forced;
  MSG_WriteDeltaEntity(&forced.msg, &from, &from, true);
  // Twelve bits: the number in 10, a 0 for "not removed" and a 0 for "nothing changed".
  EXPECT_EQ(ExpectStream(forced.msg, {{37, 10}, {0, 1}, {0, 1}}), 12);

  Buffer removed;
  MSG_WriteDeltaEntity(&removed.msg, &from, nullptr, false);
  ExpectStream(removed.msg, {{37, 10}, {1, 1}});
  Buffer nothing;
  MSG_WriteDeltaEntity(&nothing.msg, nullptr, nullptr, true);
  EXPECT_EQ(nothing.msg.bitPos, 0);

  // Only the last row changed: n = 51 and fifty 0 bits before it.
  entstate_t framed = from;
  framed.frame = 9;
  Buffer last;
  MSG_WriteDeltaEntity(&last.msg, &from, &framed, false);
  Wire wire = {{37, 10}, {0, 1}, {1, 1}, {51, 8}};
  wire.insert(wire.end(), 50, {0, 1});
  // For the changed row the first 1 says it differs, the second that the new value is not zero,
  // and then come its 16 bits.
  wire.insert(wire.end(), {{1, 1}, {1, 1}, {9, 16}});
  ExpectStream(last.msg, wire);

  // The float rule on row 1 (pos.trBase[0]), and the zero bit of entity rows.
  struct FloatCase {
    float before;
    float value;
    Wire tail;
  };
  // The short form adds 4096 to get an unsigned 13-bit number: -4096 becomes 0 and 4095 becomes
  // 8191, the largest that fits. 4096 would need 8192, so it goes as raw bits after a 1. Minus
  // zero differs from zero in its bits, so the row counts as changed, but it is sent as zero; the
  // final comparison holds because the two are equal as floats.
  const FloatCase floats[] = {
      {1.0f, 4095.0f, {{1, 1}, {1, 1}, {0, 1}, {4095 + 4096, 13}}},
      {1.0f, -4096.0f, {{1, 1}, {1, 1}, {0, 1}, {0, 13}}},
      {1.0f, 4096.0f, {{1, 1}, {1, 1}, {1, 1}, {static_cast<int>(Bits(4096.0f)), 32}}},
      {1.0f, -4097.0f, {{1, 1}, {1, 1}, {1, 1}, {static_cast<int>(Bits(-4097.0f)), 32}}},
      {1.0f, 0.5f, {{1, 1}, {1, 1}, {1, 1}, {static_cast<int>(Bits(0.5f)), 32}}},
      {1.0f, 0.0f, {{1, 1}, {0, 1}}},
      {0.0f, -0.0f, {{1, 1}, {0, 1}}},
  };
  for (const FloatCase& c : floats) {
    entstate_t a = from, z = from;
    a.pos.trBase[0] = c.before;
    z.pos.trBase[0] = c.value;
    Buffer b;
    MSG_WriteDeltaEntity(&b.msg, &a, &z, false);
    Wire expected = {{37, 10}, {0, 1}, {1, 1}, {2, 8}, {0, 1}};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    ExpectStream(b.msg, expected);
    MSG_StartReading(&b.msg);
    entstate_t got;
    MSG_ReadEntityDelta(&b.msg, &a, &got, MSG_ReadNBits(&b.msg, 10));
    EXPECT_EQ(got.pos.trBase[0], c.value);
  }
}

TEST(Delta, HostileEntityDeltasAreDropErrors) {
  test::StartCoreServices();
  entstate_t from = {};
  entstate_t to;
  Buffer empty;
  // Valid numbers run from 0 to 1023, so these are the nearest bad values on either side.
  EXPECT_EQ(DropLevel([&] { MSG_ReadEntityDelta(&empty.msg, &from, &to, 1024); }), ERRC_DROP);
  EXPECT_EQ(DropLevel([&] { MSG_ReadEntityDelta(&empty.msg, &from, &to, -1); }), ERRC_DROP);

  // A field count beyond the table, or missing at the end of the data.
  for (const int count : {52, 255}) {
    // Built by hand, as the writer would not produce it: not removed, changed, then the count. The
    // table has 51 rows, so 52 is the first count out of range and 255 the largest that 8 bits
    // hold.
    Buffer b;
    MSG_WriteBits(&b.msg, 0, 1);
    MSG_WriteBits(&b.msg, 1, 1);
    MSG_WriteBits(&b.msg, count, 8);
    MSG_StartReading(&b.msg);
    EXPECT_EQ(DropLevel([&] { MSG_ReadEntityDelta(&b.msg, &from, &to, 5); }), ERRC_DROP) << count;
  }
  Buffer cut;
  // The value 2 in two bits is the same 0 and 1 as above, low bit first. The data then ends where
  // the count should be.
  MSG_WriteBits(&cut.msg, 2, 2);
  MSG_StartReading(&cut.msg);
  EXPECT_EQ(DropLevel([&] { MSG_ReadEntityDelta(&cut.msg, &from, &to, 5); }), ERRC_DROP);
}

TEST(Delta, WritingABadEntityNumberIsFatal) {
  entstate_t bad = {};
  bad.entityNum = MAX_GENTITIES;
  // EXPECT_EXIT runs the block in a child process, so the exit does not end the test run. A bad
  // number being written is fatal, while one being read only raises a drop error.
  EXPECT_EXIT(
      {
        Buffer b;
        MSG_WriteDeltaEntity(&b.msg, nullptr, &bad, true);
      },
      ::testing::ExitedWithCode(1), "MSG_WriteDeltaEntity: Bad entity number: 1024");
}

TEST(Delta, PlayerStatesRoundTrip) {
  test::StartCoreServices();
  std::mt19937 random(3);
  Buffer b;
  std::vector<plrstate_t> from, to;
  plrstate_t base = {};
  for (int i = 0; i < 200; i++) {
    base = RandomPlayer(random, base);
    from.push_back(base);
    to.push_back(random() % 6 ? RandomPlayer(random, base) : base);
    // A null baseline stands for an all-zero state. Writer and reader must both pass null for the
    // first record, or the delta would be applied to the wrong base.
    MSG_WritePlayerStateDelta(&b.msg, i == 0 ? nullptr : &from.back(), &to.back());
  }
  ASSERT_EQ(b.msg.hasOverflowed, 0);
  MSG_StartReading(&b.msg);
  for (size_t i = 0; i < from.size(); i++) {
    plrstate_t got;
    MSG_ReadPlayerStateDelta(&b.msg, i == 0 ? nullptr : &from[i], &got);
    // What is never sent stays as the reader's baseline had it.
    plrstate_t expected = to[i];
    const plrstate_t baseline = i == 0 ? plrstate_t{} : from[i];
    expected.gameLocal = baseline.gameLocal;
    expected.latency = baseline.latency;
    ASSERT_EQ(memcmp(&got, &expected, sizeof(got)), 0) << i;
  }
  EXPECT_EQ(b.msg.readPos, b.msg.size);
}

TEST(Delta, PlayerStateWireForms) {
  test::StartCoreServices();
  plrstate_t from = {};
  plrstate_t to = {};
  to.commandTime = 5000;
  to.viewheight = -8;  // row 28, 8 signed bits
  to.stats[2] = 40000;
  to.powerups[15] = -7;
  Buffer b;
  MSG_WritePlayerStateDelta(&b.msg, &from, &to);
  // Row 28 is the last one changed, so the count is 29: commandTime in row 0, 27 unchanged rows,
  // then viewheight.
  Wire wire = {{29, 8}, {1, 1}, {5000, 32}};
  wire.insert(wire.end(), 27, {0, 1});
  wire.insert(wire.end(), {{1, 1}, {-8, 8}});
  // The first 1 says that some array changed. Each array then has its own bit and, if that is set,
  // a 16-bit mask of changed slots followed by their values: slot 2 gives the mask 4. The two 0
  // bits are the arrays left alone.
  wire.insert(wire.end(), {{1, 1}, {1, 1}, {1 << 2, 16}, {40000, 16}, {0, 1}, {0, 1}, {1, 1}, {1 << 15, 16}, {-7, 32}});
  ExpectStream(b.msg, wire);

  MSG_StartReading(&b.msg);
  plrstate_t got;
  MSG_ReadPlayerStateDelta(&b.msg, &from, &got);
  EXPECT_EQ(got.viewheight, -8);
  // Stats travel in 16 bits and are read back as signed, so 40000 returns as -25536.
  EXPECT_EQ(got.stats[2], 40000 - 65536);
  EXPECT_EQ(got.powerups[15], -7);

  // No change at all: a zero count and the 0 bit of the arrays. No zero bit in player rows.
  Buffer idle;
  MSG_WritePlayerStateDelta(&idle.msg, &to, &to);
  ExpectStream(idle.msg, {{0, 8}, {0, 1}});
  plrstate_t zeroed = to;
  zeroed.commandTime = 0;
  zeroed.origin[0] = 3.0f;
  Buffer rows;
  MSG_WritePlayerStateDelta(&rows.msg, &to, &zeroed);
  // commandTime falling to 0 costs its full 32 bits here, where an entity row would need a single
  // bit. The 3.0 takes the short form as 4099, and the last 0 says that no array changed.
  ExpectStream(rows.msg, {{2, 8}, {1, 1}, {0, 32}, {1, 1}, {0, 1}, {3 + 4096, 13}, {0, 1}});
}

TEST(Delta, HostilePlayerCountsAreDropErrors) {
  test::StartCoreServices();
  plrstate_t to;
  Buffer b;
  // This count must stay above the number of rows in playerFieldTable; if the table grows, the
  // number here has to grow with it.
  MSG_WriteBits(&b.msg, 49, 8);
  MSG_StartReading(&b.msg);
  EXPECT_EQ(DropLevel([&] { MSG_ReadPlayerStateDelta(&b.msg, nullptr, &to); }), ERRC_DROP);
  Buffer empty;
  EXPECT_EQ(DropLevel([&] { MSG_ReadPlayerStateDelta(&empty.msg, nullptr, &to); }), ERRC_DROP);
}

TEST(Delta, ShownetTraces) {
  test::StartCoreServices();
  Cvar_Get("cl_shownet", "0", CVF_TEMPORARY);
  Cvar_SetForced("cl_shownet", "4");
  test::PrintCapture capture;

  entstate_t from = {};
  entstate_t to = {};
  to.entityNum = 5;
  to.pos.trBase[0] = 10.0f;
  to.eType = 3;
  to.angles[1] = 0.5f;
  Buffer b;
  MSG_WriteDeltaEntity(&b.msg, &from, &to, false);
  MSG_WriteDeltaEntity(&b.msg, &to, nullptr, false);
  plrstate_t player = {};
  player.bobCycle = 7;
  player.ammo[1] = 12;
  MSG_WritePlayerStateDelta(&b.msg, nullptr, &player);
  MSG_StartReading(&b.msg);
  entstate_t got;
  MSG_ReadEntityDelta(&b.msg, &from, &got, MSG_ReadNBits(&b.msg, 10));
  MSG_ReadEntityDelta(&b.msg, &to, &got, MSG_ReadNBits(&b.msg, 10));
  plrstate_t gotPlayer;
  MSG_ReadPlayerStateDelta(&b.msg, nullptr, &gotPlayer);

  const std::string text = capture.Text();
  // Fields appear in table order. A float sent in the short form prints as a whole number, 10, and
  // one sent as raw bits prints with decimals, 0.500000.
  EXPECT_NE(text.find(": #5   pos.trBase[0]:10 eType:3 angles[1]:0.500000  ("), std::string::npos) << text;
  EXPECT_NE(text.find(": #5   remove\n"), std::string::npos) << text;
  EXPECT_NE(text.find(": playerstate bobCycle:7 PS_AMMO  ("), std::string::npos) << text;
  EXPECT_NE(text.find(" bits)\n"), std::string::npos) << text;

  // Level 1 traces nothing here.
  Cvar_SetForced("cl_shownet", "1");
  // Reads the same first record again from the start. Comparing the whole captured text then
  // catches even a single extra character.
  MSG_StartReading(&b.msg);
  MSG_ReadEntityDelta(&b.msg, &from, &got, MSG_ReadNBits(&b.msg, 10));
  EXPECT_EQ(capture.Text(), text);
}

TEST(Delta, ChangeVectorsListsTheFieldCountsWritten) {
  test::StartCoreServices();
  // The counts outlive each message and each test, so without this reset the exact text compared
  // below would depend on which tests ran earlier.
  MSG_ResetDeltaForTests();  // forget the deltas that earlier tests wrote
  test::PrintCapture capture;
  MSG_ChangeVectorsCommand();
  EXPECT_EQ(capture.Text(), "");

  entstate_t from = {};
  entstate_t to = {};
  to.frame = 1;
  Buffer b;
  MSG_WriteDeltaEntity(&b.msg, &from, &to, false);
  MSG_WriteDeltaEntity(&b.msg, &from, &to, false);
  MSG_WriteDeltaEntity(&b.msg, &from, &from, true);
  MSG_ChangeVectorsCommand();
  // The two frame changes each count as 51, the last row, and the forced unchanged entity counts
  // as 0. Field counts that never occurred are not listed.
  EXPECT_EQ(capture.Text(), "0 used 1\n51 used 2\n");
}
