// A client's download commands, one per input line, for a slot whose messages are then
// written: the request names any file (a referenced pak, a base pak, a level, garbage), the
// acknowledgements come in any order, and stop and done come at any time. Every written
// block is read back: it must lie in the file at its place, and no end block may come
// before the whole file went out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/lib/text.h"
#include "fuzz_server_setup.h"

namespace {

std::string servedFile;

void ReadServedFile() {
  fshandle_t handle = 0;
  const int length = FS_SV_FOpenFileRead("kvfuzz/extra.pk3", &handle);
  fuzz::Check(length > 0);
  servedFile.resize(static_cast<size_t>(length));
  fuzz::Check(FS_Read(servedFile.data(), length, handle) == length);
  FS_CloseHandle(handle);
}

// Checks the download records of one written message, which ends with an 8.
void CheckBlocks(svclient_t* client, const uint8_t* data, int size, int* expected) {
  (void)client;
  msg_t m = {};
  m.data = const_cast<uint8_t*>(data);
  m.maxsize = size;
  m.size = size;
  MSG_StartReading(&m);
  for (;;) {
    const int record = MSG_ReadUInt8(&m);
    if (record == 8) return;
    fuzz::Check(record == 6);
    const int block = MSG_ReadInt16(&m);
    int length;
    if (block == 0) {
      const int total = MSG_ReadInt32(&m);
      if (total < 0) {
        MSG_ReadText(&m);
        *expected = 0;
        continue;
      }
      fuzz::Check(total == static_cast<int>(servedFile.size()));
    }
    length = MSG_ReadInt16(&m);
    fuzz::Check(length >= 0 && length <= MAX_DOWNLOAD_BLOCK);
    uint8_t bytes[MAX_DOWNLOAD_BLOCK];
    MSG_ReadBytes(&m, bytes, length);
    const size_t at = static_cast<size_t>(block) * MAX_DOWNLOAD_BLOCK;
    fuzz::Check(block >= 0);
    if (length == 0) {
      // The end block follows the last data block.
      fuzz::Check(at >= servedFile.size() && at < servedFile.size() + MAX_DOWNLOAD_BLOCK);
    } else {
      fuzz::Check(at + static_cast<size_t>(length) <= servedFile.size());
      fuzz::Check(!memcmp(bytes, servedFile.data() + at, static_cast<size_t>(length)));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    started = true;
    fuzz::StartServer();
    ReadServedFile();
  }
  Cvar_SetForced("sv_allowDownload", size && (data[0] & 1) ? "5" : "1");
  svclient_t* client = fuzz::FreshSlot(CS_CONNECTED);
  int expected = 0;
  std::string line;
  for (size_t i = 0; i <= size && i < 4096; i++) {
    if (i < size && data[i] != '\n') {
      line += static_cast<char>(data[i]);
      continue;
    }
    svs.time += static_cast<int>(line.size()) * 97;
    Com_WithRecoveryPoint([&] {
      if (!line.empty() && client->state != CS_ZOMBIE) SV_RunClientCommand(client, line.c_str(), true);
      static uint8_t buffer[MAX_MSGLEN];
      msg_t message;
      MSG_InitBuffer(&message, buffer, sizeof(buffer));
      SV_WriteDownloadBlocks(client, &message);
      MSG_WriteUInt8(&message, 8);  // where the records end
      fuzz::Check(!message.hasOverflowed);
      CheckBlocks(client, buffer, message.size, &expected);
    });
    line.clear();
  }
  return 0;
}
