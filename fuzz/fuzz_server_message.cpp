// A server-to-client style message from a stranger, read the way the client reads one: a raw
// sequence word, then bit mode with the records of a gamestate (config texts, baselines), a
// snapshot (area bytes, player state, entity deltas), server commands and download blocks;
// record 10 stands for a grab-bag of the other typed reads. The first input byte picks the
// trace level. Reads must stay inside the data, texts obey their rules, and every refusal
// is a drop error.
#include <cstring>
#include <vector>

#include "common/cvar.h"
#include "common/msg/delta.h"
#include "common/error.h"
#include "common/print.h"
#include "common/memory/zone.h"
#include "fuzz_support.h"

namespace {

void StartOnce() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  test::StartCoreServices();
  Cvar_Get("cl_shownet", "0", CVF_TEMPORARY);
  test::DiscardPrints();
}

void CheckText(const char* text, size_t limit) {
  const size_t length = strlen(text);
  fuzz::Check(length < limit);
  for (size_t i = 0; i < length; i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    fuzz::Check(c != '%' && c <= 127);
  }
}

entstate_t baselines[MAX_GENTITIES];
entstate_t entities[MAX_GENTITIES];
plrstate_t player;

bool Ended(const msg_t* msg) { return msg->readPos > msg->size; }

void ReadGamestate(msg_t* msg) {
  MSG_ReadInt32(msg);
  while (!Ended(msg)) {
    const int record = MSG_ReadUInt8(msg);
    if (record == 3) {
      MSG_ReadInt16(msg);
      CheckText(MSG_ReadBigText(msg), BIG_INFO_STRING);
    } else if (record == 4) {
      const int number = MSG_ReadNBits(msg, GENTITYNUM_BITS);
      MSG_ReadEntityDelta(msg, nullptr, &baselines[number], number);
    } else {
      break;
    }
  }
  MSG_ReadInt32(msg);
  MSG_ReadInt32(msg);
}

void ReadSnapshot(msg_t* msg) {
  MSG_ReadInt32(msg);
  const int delta = MSG_ReadUInt8(msg);
  MSG_ReadUInt8(msg);
  const int areaBytes = MSG_ReadUInt8(msg);
  uint8_t areas[32];
  if (areaBytes > 0 && areaBytes <= 32) {
    MSG_ReadBytes(msg, areas, areaBytes);
  }
  MSG_ReadPlayerStateDelta(msg, delta ? &player : nullptr, &player);
  for (int i = 0; i < MAX_GENTITIES && !Ended(msg); i++) {
    const int number = MSG_ReadNBits(msg, GENTITYNUM_BITS);
    if (number == ENTNUM_NONE) {
      break;
    }
    MSG_ReadEntityDelta(msg, &baselines[number], &entities[number], number);
  }
}

void ReadDownload(msg_t* msg) {
  const int block = MSG_ReadInt16(msg);
  if (block == 0) {
    MSG_ReadInt32(msg);
  }
  const int length = MSG_ReadInt16(msg);
  uint8_t data[2048];
  if (length > 0 && length <= 2048) {
    MSG_ReadBytes(msg, data, length);
  } else if (length < 0) {
    CheckText(MSG_ReadText(msg), MAX_STRING_CHARS);
  }
}

void ReadTypedValues(msg_t* msg) {
  MSG_ReadInt8(msg);
  MSG_PeekUInt8(msg);
  MSG_ReadFloatBits(msg);
  MSG_ReadAngleAs16(msg);
  MSG_ReadFloatIfChanged(msg, 1.0f);
  MSG_ReadKeyedFloatIfChanged(msg, 0x3C3C, 2.0f);
  const int width = 1 + MSG_ReadNBits(msg, 5) % 31;
  fuzz::Check(static_cast<uint32_t>(MSG_ReadKeyedIfChanged(msg, 0x1234567, 0, width)) >> width == 0);
  CheckText(MSG_ReadTextLine(msg), MAX_STRING_CHARS);
  usercommand_t previous = {};
  usercommand_t command;
  MSG_ReadUserCmdKeyed(msg, 0x600DF00D, &previous, &command);
  MSG_ReadUserCmdPlain(msg, &command, &command);
}

void ReadMessage(msg_t* msg) {
  MSG_StartReadingRaw(msg);
  MSG_ReadInt32(msg);
  MSG_SetBitMode(msg);
  MSG_ReadInt32(msg);
  while (!Ended(msg)) {
    const int record = MSG_ReadUInt8(msg);
    switch (record) {
      case 1:
        break;
      case 2:
        ReadGamestate(msg);
        break;
      case 5:
        MSG_ReadInt32(msg);
        CheckText(MSG_ReadText(msg), MAX_STRING_CHARS);
        break;
      case 6:
        ReadDownload(msg);
        break;
      case 7:
        ReadSnapshot(msg);
        break;
      case 8:
        if (MSG_PeekUInt8(msg) != 9) {
          return;
        }
        MSG_ReadUInt8(msg);
        break;
      case 10:
        ReadTypedValues(msg);
        break;
      default:
        return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > MAX_MSGLEN + 1) {
    return 0;
  }
  StartOnce();
  static const char* const levels[8] = {"0", "0", "0", "2", "3", "4", "-1", "-2"};
  Cvar_SetForced("cl_shownet", levels[data[0] & 7]);

  // The message in an array exactly as long as it, so a read past it is caught.
  std::vector<uint8_t> bytes(data + 1, data + size);
  msg_t msg;
  MSG_InitBuffer(&msg, bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
  msg.size = static_cast<int>(bytes.size());
  Com_ResetErrorHistory();
  Com_WithRecoveryPoint([&] { ReadMessage(&msg); });
  return 0;
}
