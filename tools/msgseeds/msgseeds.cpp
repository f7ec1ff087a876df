// Writes the seed corpora of the message fuzz targets, using the engine's own message
// writers so that the seeds are well-formed messages for the fuzzer to mutate:
//   msgseeds <fuzz/corpus folder>
// server_message/: a trace-level byte, then a raw sequence word and bit-mode records;
// huffman_expand/: two bytes of spare capacity, then a compressed connection-request tail.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/msg/delta.h"
#include "common/msg/huffman.h"
#include "common/msg/msg.h"

namespace {

// Set by main before either seed function runs. WriteSeed puts it in front of each path, and the
// target folders below it must already exist, since fopen creates the file but no directories.
std::string folder;

// The file is the prefix bytes followed directly by msg.size bytes from msg.data, with no length
// or separator between them.
bool WriteSeed(const std::string& target, const std::string& name, const uint8_t* prefix, int prefixLength,
               const msg_t& msg) {
  const std::string path = folder + "/" + target + "/" + name;
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) {
    fprintf(stderr, "msgseeds: can't write %s\n", path.c_str());
    return false;
  }
  fwrite(prefix, 1, static_cast<size_t>(prefixLength), file);
  fwrite(msg.data, 1, static_cast<size_t>(msg.size), file);
  fclose(file);
  return true;
}

// A message as the channel hands it over: the raw sequence word, then bit mode.
void StartMessage(msg_t* msg, uint8_t* buffer, int sequence) {
  // The order matters: the sequence goes in while the buffer is still raw, and everything after
  // MSG_SetBitMode is bit-coded, starting with sequence - 1, which is 0 for the first message.
  MSG_InitRawBuffer(msg, buffer, MAX_MSGLEN);
  MSG_WriteInt32(msg, sequence);
  MSG_SetBitMode(msg);
  MSG_WriteInt32(msg, sequence - 1);
}

// The fields depend on the number alone, so a later call rebuilds the same state: the snapshot
// seed gets its old states for 1, 40 and 1000 this way, equal to the gamestate's baselines. Number
// 40 gives eType 0, trBase[0] 168 and frame 280.
entstate_t SampleEntity(int number) {
  entstate_t e = {};
  e.entityNum = number;
  e.eType = number % 5;
  e.pos.trType = 1;
  e.pos.trBase[0] = 128.0f + number;
  e.pos.trBase[1] = -64.5f;
  e.pos.trBase[2] = 24.0f;
  e.angles[1] = 90.0f;
  e.modelindex = 3;
  e.frame = number * 7;
  return e;
}

bool ServerMessageSeeds() {
  // One buffer serves the three messages in turn, so each must be written out before the next
  // StartMessage reuses it.
  static uint8_t buffer[MAX_MSGLEN];
  msg_t msg;
  bool ok = true;

  StartMessage(&msg, buffer, 1);
  MSG_WriteUInt8(&msg, 2);  // gamestate
  MSG_WriteInt32(&msg, 4);
  const char* texts[] = {"\\sv_hostname\\arena\\mapname\\arena1\\protocol\\68", "\\sv_serverid\\1234\\sv_pure\\0"};
  for (int i = 0; i < 2; i++) {
    MSG_WriteUInt8(&msg, 3);
    MSG_WriteInt16(&msg, i);
    MSG_WriteBigInfoString(&msg, texts[i]);
  }
  for (int number : {1, 2, 40, 1000}) {
    const entstate_t baseline = SampleEntity(number);
    MSG_WriteUInt8(&msg, 4);
    MSG_WriteDeltaEntity(&msg, nullptr, &baseline, true);
  }
  MSG_WriteUInt8(&msg, 8);
  MSG_WriteInt32(&msg, 0);
  MSG_WriteInt32(&msg, 0x5EED);
  MSG_WriteUInt8(&msg, 8);
  const uint8_t quiet = 0, traced = 5;
  // The call stands before "&& ok", so a failed seed doesn't keep the later ones from being
  // written.
  ok = WriteSeed("server_message", "gamestate", &quiet, 1, msg) && ok;

  StartMessage(&msg, buffer, 2);
  MSG_WriteUInt8(&msg, 5);
  MSG_WriteInt32(&msg, 7);
  MSG_WriteString(&msg, "print \"hello\n\"");
  MSG_WriteUInt8(&msg, 7);  // snapshot
  MSG_WriteInt32(&msg, 3050);
  MSG_WriteUInt8(&msg, 0);
  MSG_WriteUInt8(&msg, 0);
  MSG_WriteUInt8(&msg, 4);
  // The 4 written just before is the count of these bytes; the two must change together.
  const uint8_t areas[4] = {0xFF, 0x00, 0x0F, 0xF0};
  MSG_WriteBytes(&msg, areas, 4);
  plrstate_t player = {};
  player.commandTime = 3040;
  player.origin[0] = 100.0f;
  player.velocity[2] = -12.75f;
  player.viewheight = 26;
  player.stats[0] = 100;
  player.ammo[2] = 50;
  player.powerups[1] = 9000;
  MSG_WritePlayerStateDelta(&msg, nullptr, &player);
  for (int number : {1, 40}) {
    const entstate_t from = SampleEntity(number);
    // Only two fields differ from the old state; entity 1 moves from 129 to 137.
    entstate_t to = from;
    to.pos.trBase[0] += 8.0f;
    to.event = 12;
    MSG_WriteDeltaEntity(&msg, &from, &to, false);
  }
  const entstate_t gone = SampleEntity(1000);
  MSG_WriteDeltaEntity(&msg, &gone, nullptr, false);
  // An entity number with no delta behind it ends the entity list.
  MSG_WriteBits(&msg, ENTNUM_NONE, GENTITYNUM_BITS);
  MSG_WriteUInt8(&msg, 1);
  MSG_WriteUInt8(&msg, 8);
  ok = WriteSeed("server_message", "snapshot", &quiet, 1, msg) && ok;
  // The same message under the other trace level, so the two files differ only in their first
  // byte.
  ok = WriteSeed("server_message", "snapshot_traced", &traced, 1, msg) && ok;

  StartMessage(&msg, buffer, 3);
  MSG_WriteUInt8(&msg, 6);  // download block 0
  MSG_WriteInt16(&msg, 0);
  MSG_WriteInt32(&msg, 5);
  MSG_WriteInt16(&msg, 5);
  // Five bytes, as the 16-bit count before them says; the literal's terminating zero stays out.
  MSG_WriteBytes(&msg, "PK\3\4x", 5);
  MSG_WriteUInt8(&msg, 10);  // typed values
  MSG_WriteInt8(&msg, -3);
  MSG_WriteFloatBits(&msg, 1.5f);
  MSG_WriteAngleAs16(&msg, 45.0f);
  // This pair differs and the next is equal, so both outcomes of the if-changed writers are in the
  // seed.
  MSG_WriteFloatIfChanged(&msg, 1.0f, 3.0f);
  MSG_WriteKeyedFloatIfChanged(&msg, 0x3C3C, 2.0f, 2.0f);
  MSG_WriteBits(&msg, 15, 5);
  MSG_WriteKeyedIfChanged(&msg, 0x1234567, 0, 77, 16);
  MSG_WriteString(&msg, "line one\nline two");
  usercommand_t previous = {};
  usercommand_t command = {};
  command.cmdTime = 40;
  command.aimAngles[1] = 16384;
  command.moveForward = 127;
  MSG_WriteUserCmdKeyed(&msg, 0x600DF00D, &previous, &command);
  // The same command on both sides gives the unchanged case, after the changed one above.
  MSG_WriteUserCmdPlain(&msg, &command, &command);
  MSG_WriteUInt8(&msg, 8);
  ok = WriteSeed("server_message", "typed", &quiet, 1, msg) && ok;
  return ok;
}

bool HuffmanSeeds() {
  struct Seed {
    const char* name;
    const char* text;
    // -1 means measure with strlen. The binary seed needs its explicit 8, because its first byte
    // is zero and strlen would give 0.
    int length;
  };
  const Seed seeds[] = {
      {"connect", "\"\\challenge\\-2107\\qport\\40213\\protocol\\68\\name\\Player\\rate\\25000\\snaps\\20\"", -1},
      {"short", "A", -1},
      {"binary", "\x00\x01\x02\xFF\xFE\x00\x00\x80", 8},
  };
  static uint8_t buffer[MAX_MSGLEN];
  bool ok = true;
  for (const Seed& seed : seeds) {
    const int length = seed.length < 0 ? static_cast<int>(strlen(seed.text)) : seed.length;
    msg_t msg;
    MSG_InitRawBuffer(&msg, buffer, MAX_MSGLEN);
    // Four 0xFF bytes and eight characters make the 12 used below. The literal is split because
    // the "c" of "connect" is a hex digit and would join the last escape.
    MSG_WriteBytes(&msg, "\xFF\xFF\xFF\xFF" "connect ", 12);
    MSG_WriteBytes(&msg, seed.text, length);
    // A failure here ends the function at once, while a failed write only clears ok and the loop
    // goes on.
    if (!Huffman_CompressMessage(&msg, 12)) {
      return false;
    }
    // The copy shares the buffer; only its start and size move, to leave the 12-byte head out of
    // the seed.
    msg_t tail = msg;
    tail.data += 12;
    tail.size -= 12;
    const uint8_t spare[2] = {0x01, 0x00};
    ok = WriteSeed("huffman_expand", seed.name, spare, 2, tail) && ok;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: msgseeds <fuzz corpus folder>\n");
    return 2;
  }
  folder = argv[1];
  // The Huffman seeds are tried only when all the server message seeds were written.
  return ServerMessageSeeds() && HuffmanSeeds() ? 0 : 1;
}
