// Demos: the server messages the client receives, recorded to "demos/<name>.dm_68" (a game
// state made from the client's own records first, then each message with its sequence, and
// -1 -1 at the end), played back through the same parser, timed playback with its summary,
// and "nextdemo". Every record written is checked: a failed write stops the recording with
// an error rather than leaving a file cut short without a word.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/cl_cinematic.h"
#include "client/cl_console.h"
#include "client/cl_local.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/lib/endian.h"
#include "common/lib/text.h"
#include "common/msg/delta.h"
#include "common/msg/msg.h"
#include "common/print.h"
#include "sys/sys.h"

namespace {

// Writes incoming server messages to a file and feeds such a file back through
// CL_ParseServerMessage. Both directions share one record layout (a sequence, a length and that
// many bytes) and one handle, clconn.demoFile. Recording starts with a game state, appends
// messages as they come and closes with an end marker. Playback reads one record per call until
// the marker, or a read that comes up short, leads to FinishDemo, which reports the timing,
// disconnects and runs the nextdemo command.
constexpr int RECORDING_PROTOCOL = 68;
const int playableProtocols[] = {66, 67, 68, 0};
constexpr int DEMO_NUMBER_LAST = 9999;

// Writes bytes to the recording; false (and the recording stopped with an error) when they
// did not all go out.
bool WriteToDemo(const void* bytes, int length) {
  if (FS_Write(bytes, length, clconn.demoFile) == length) {
    clconn.demoBytesWritten += length;
    return true;
  }
  Com_Print("^1ERROR: writing the demo failed; recording stopped.\n");
  // The handle and flags are cleared here, so a caller that gets false must not close the file
  // again, and later calls see no recording in progress.
  FS_CloseHandle(clconn.demoFile);
  clconn.demoFile = 0;
  clconn.demoRecording = 0;
  clconn.demoSinglePlayer = 0;
  return false;
}

// The header is eight little-endian bytes, so a 100 byte message adds 108 to demoBytesWritten. A
// length of zero or less writes the header alone, and a failed header skips the body.
bool WriteRecord(int sequence, const uint8_t* bytes, int length) {
  uint8_t header[8];
  LE_Write32(header, static_cast<uint32_t>(sequence));
  LE_Write32(header + 4, static_cast<uint32_t>(length));
  return WriteToDemo(header, sizeof(header)) && (length <= 0 || WriteToDemo(bytes, length));
}

// Splits the number into four digits, so 42 gives demo0042. Anything outside 0 to 9999 becomes
// 9999, which keeps the name at four digits.
void DemoNameForNumber(char* name, int size, int number) {
  if (number < 0 || number > DEMO_NUMBER_LAST) {
    number = DEMO_NUMBER_LAST;
  }
  Com_sprintf(name, size, "demo%i%i%i%i", number / 1000, number / 100 % 10, number / 10 % 10, number % 10);
}

// The game state the recording starts with: what the client holds of the server's.
void WriteGamestateRecord() {
  static uint8_t data[MAX_MSGLEN];
  msg_t message;
  MSG_InitBuffer(&message, data, sizeof(data));
  MSG_WriteInt32(&message, clconn.reliableSequence);
  MSG_WriteUInt8(&message, 2);  // the game state
  MSG_WriteInt32(&message, clconn.serverCommandSequence);
  for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
    // An offset of zero marks an unset string, which is left out; the index is written with each
    // string because of these gaps.
    if (cl.gameState.textOffsets[i]) {
      MSG_WriteUInt8(&message, 3);
      MSG_WriteInt16(&message, i);
      MSG_WriteBigInfoString(&message, cl.gameState.packedText + cl.gameState.textOffsets[i]);
    }
  }
  static const entstate_t nothing = {};
  for (int i = 0; i < MAX_GENTITIES; i++) {
    if (cl.entityBaselines[i].entityNum) {
      MSG_WriteUInt8(&message, 4);
      MSG_WriteDeltaEntity(&message, &nothing, &cl.entityBaselines[i], true);
    }
  }
  // The first 8 closes the run of strings and baselines, the client number and checksum feed
  // follow it, and the second 8 closes the message.
  MSG_WriteUInt8(&message, 8);
  MSG_WriteInt32(&message, clconn.clientNum);
  MSG_WriteInt32(&message, clconn.checksumFeed);
  MSG_WriteUInt8(&message, 8);
  // The sequence is the server's: one before the lowest wraps round rather than overflow.
  WriteRecord(static_cast<int32_t>(static_cast<uint32_t>(clconn.serverMessageSequence) - 1u), message.data,
              message.size);
}

int SysClock() { return Sys_ClockMsec(); }

// The elapsed time must be above zero, as the frame count is divided by it. With 1001 frames in
// 10000 ms the line reads 10.0 seconds and 100.1 fps.
void PrintTimeDemoSummary(int elapsed) {
  const int frames = clconn.timeDemoFrames;
  // There is one duration fewer than frames, since the first frame has none before it.
  const int stored = frames - 1 < TIMEDEMO_RING ? frames - 1 : TIMEDEMO_RING;
  float deviation = 0.0f;
  // Durations of 10 and 20 ms have a mean of 15 and give a deviation of 5.0. The stored values
  // were capped at 255 by CL_TimeDemoFrame, unlike the longest time in the summary.
  if (stored > 0) {
    double mean = 0;
    for (int i = 0; i < stored; i++) {
      mean += clconn.timeDemoDurations[i];
    }
    mean /= stored;
    double sum = 0;
    for (int i = 0; i < stored; i++) {
      const double d = clconn.timeDemoDurations[i] - mean;
      sum += d * d;
    }
    deviation = static_cast<float>(std::sqrt(sum / stored));
  }
  char summary[256];
  Com_sprintf(summary, sizeof(summary), "%i frames %3.1f seconds %3.1f fps %d.0/%.1f/%d.0/%.1f ms\n", frames,
           elapsed / 1000.0, frames * 1000.0 / elapsed, clconn.timeDemoShortest,
           static_cast<double>(elapsed) / frames, clconn.timeDemoLongest, static_cast<double>(deviation));
  Com_Print("%s", summary);
  const char* logName = Cvar_ReadString("cl_timedemoLog");
  if (!logName[0]) {
    return;
  }
  const fshandle_t log = FS_FOpenFileWrite(logName);
  if (!log) {
    Com_Print("Couldn't open %s for writing\n", logName);
    return;
  }
  FS_Printf(log, "# %s", summary);
  for (int i = 0; i < stored; i++) {
    FS_Printf(log, "%d\n", clconn.timeDemoDurations[i]);
  }
  FS_CloseHandle(log);
  Com_Print("%s written\n", logName);
}

void FinishDemo() {
  if (Cvar_ReadInteger("timedemo")) {
    // The clock is read before the disconnect, so the time that takes is not counted.
    const int elapsed = SysClock() - clconn.timeDemoStart;
    if (elapsed > 0 && clconn.timeDemoFrames > 0) {
      PrintTimeDemoSummary(elapsed);
    }
  }
  CL_DisconnectFromServer(true);
  CL_NextDemo();
}

// True when the name ends in ".dm_NN"; the number is then the protocol.
bool ProtocolEnding(const char* name, int* protocol) {
  const size_t length = strlen(name);
  // Six characters are the ending itself, so at least one must stand in front: "a.dm_68" has seven
  // and gives 68. Letters after the underscore give 0, which Playable rejects.
  if (length <= 6) {
    return false;
  }
  const char* end = name + length - 6;
  if (end[0] != '.' || (end[1] != 'd' && end[1] != 'D') || (end[2] != 'm' && end[2] != 'M') || end[3] != '_') {
    return false;
  }
  *protocol = atoi(end + 4);
  return true;
}

bool Playable(int protocol) {
  for (const int* p = playableProtocols; *p; p++) {
    if (*p == protocol) {
      return true;
    }
  }
  return false;
}

}  // namespace

void CL_RecordCommand() {
  if (Cmd_ArgumentCount() > 2) {
    Com_Print("record <demoname>\n");
    return;
  }
  if (clconn.demoRecording) {
    if (!clconn.demoSinglePlayer) {
      Com_Print("Already recording.\n");
    }
    return;
  }
  if (cls.state != CLST_ACTIVE) {
    Com_Print("You must be in a level to record.\n");
    return;
  }
  if (NET_AdrIsLoopback(clconn.serverAddress) && !Cvar_ReadInteger("g_synchronousClients")) {
    Com_Print("^3WARNING: You should set 'g_synchronousClients 1' for smoother demo recording\n");
  }
  char demoName[DEMO_NAME_CHARS];
  char path[MAX_YPATH];
  if (Cmd_ArgumentCount() == 2) {
    Y_strncpyz(demoName, Cmd_Argument(1), sizeof(demoName));
    Com_sprintf(path, sizeof(path), "demos/%s.dm_%d", demoName, RECORDING_PROTOCOL);
  } else {
    for (int number = 0; number <= DEMO_NUMBER_LAST; number++) {
      DemoNameForNumber(demoName, sizeof(demoName), number);
      Com_sprintf(path, sizeof(path), "demos/%s.dm_%d", demoName, RECORDING_PROTOCOL);
      if (!FS_HomeFileExists(path)) {
        break;
      }
    }
  }
  Com_Print("recording to %s.\n", path);
  clconn.demoFile = FS_FOpenFileWrite(path);
  if (!clconn.demoFile) {
    Com_Print("ERROR: couldn't open.\n");
    return;
  }
  // Every record reaches the file when it is written, so a failing disk shows at once.
  FS_MakeUnbuffered(clconn.demoFile);
  FS_QuietWrites(clconn.demoFile);
  // The flag is set before the first record because a failed write inside WriteGamestateRecord
  // clears it again; set afterwards, it would mark a recording as active with no file open.
  clconn.demoRecording = 1;
  clconn.demoSinglePlayer = Cvar_ReadInteger("ui_recordSPDemo") != 0;
  clconn.demoBytesWritten = 0;
  Y_strncpyz(clconn.demoName, demoName, sizeof(clconn.demoName));
  clconn.demoWaiting = 1;
  // With the server at message 500 this record is numbered 499, so the messages appended
  // afterwards follow it in order.
  WriteGamestateRecord();
}

void CL_StopRecording() {
  if (!clconn.demoRecording) {
    Com_Print("Not recording a demo.\n");
    return;
  }
  uint8_t end[8];
  LE_Write32(end, 0xFFFFFFFFu);
  LE_Write32(end + 4, 0xFFFFFFFFu);
  // If the marker cannot be written, WriteToDemo has already closed the file and cleared the
  // flags, so the tidying here is for success alone.
  if (WriteToDemo(end, sizeof(end))) {
    FS_CloseHandle(clconn.demoFile);
    clconn.demoFile = 0;
    clconn.demoRecording = 0;
    clconn.demoSinglePlayer = 0;
    Com_Print("Stopped demo.\n");
  }
}

// Bytes before readPos are dropped; the sequence travels in the record header, where
// CL_ReadDemoMessage picks it up.
void CL_AppendDemoRecord(const msg_t* message, int readPos) {
  WriteRecord(clconn.serverMessageSequence, message->data + readPos, message->size - readPos);
}

bool CL_DemoRecordingStatus(const char** name, int* bytes) {
  if (!clconn.demoRecording || clconn.demoSinglePlayer) {
    return false;
  }
  *name = clconn.demoName;
  *bytes = clconn.demoBytesWritten;
  return true;
}

void CL_PlayDemoCommand() {
  if (Cmd_ArgumentCount() != 2) {
    Com_Print("playdemo <demoname>\n");
    return;
  }
  Cvar_SetForced("sv_killserver", "2");
  CL_DisconnectFromServer(true);

  char argument[MAX_YPATH];
  Y_strncpyz(argument, Cmd_Argument(1), sizeof(argument));
  char path[MAX_YPATH];
  fshandle_t file = 0;
  int protocol = 0;
  char searched[MAX_YPATH];
  Y_strncpyz(searched, argument, sizeof(searched));
  bool search = true;
  if (ProtocolEnding(argument, &protocol)) {
    if (Playable(protocol)) {
      Com_sprintf(path, sizeof(path), "demos/%s", argument);
      FS_FOpenFileRead(path, &file, true);
      search = false;
    } else {
      Com_Print("Protocol %d not supported for demos\n", protocol);
      // An unsupported ending is cut off, so "run.dm_70" is searched for as "run.dm_66", then 67,
      // then 68. A supported ending is tried exactly as given, with no such search.
      searched[strlen(searched) - 6] = '\0';
    }
  }
  if (search) {
    for (const int* p = playableProtocols; *p && !file; p++) {
      Com_sprintf(path, sizeof(path), "demos/%s.dm_%d", searched, *p);
      FS_FOpenFileRead(path, &file, true);
      Com_Print(file ? "Demo file: %s\n" : "Not found: %s\n", path);
    }
  }
  if (!file) {
    Com_RaiseError(ERRC_DROP, "couldn't open %s", path);
  }
  clconn.demoFile = file;
  Y_strncpyz(clconn.demoName, argument, sizeof(clconn.demoName));
  CON_ForceClosed();
  cls.state = CLST_CONNECTED;
  clconn.demoPlaying = 1;
  Y_strncpyz(cls.serverName, argument, sizeof(cls.serverName));
  // The state must be CLST_CONNECTED before this loop or it would not run at all. It reads records
  // until the state reaches CLST_PRIMED or falls below CLST_CONNECTED.
  while (cls.state >= CLST_CONNECTED && cls.state < CLST_PRIMED) {
    CL_ReadDemoMessage();
  }
  clconn.firstDemoFrameSkipped = 0;
}

void CL_ReadDemoMessage() {
  if (!clconn.demoFile) {
    FinishDemo();
    return;
  }
  uint8_t word[4];
  // A file that stops between records or inside a header ends the demo quietly; one that stops
  // inside a message body also prints that it was truncated.
  if (FS_Read(word, 4, clconn.demoFile) != 4) {
    FinishDemo();
    return;
  }
  clconn.serverMessageSequence = LE_ReadInt32(word);
  if (FS_Read(word, 4, clconn.demoFile) != 4) {
    FinishDemo();
    return;
  }
  const int length = LE_ReadInt32(word);
  if (length == -1) {
    FinishDemo();
    return;
  }
  if (length > MAX_MSGLEN) {
    Com_RaiseError(ERRC_DROP, "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN");
  }
  // Any other negative length is no record at all.
  if (length < 0) {
    Com_RaiseError(ERRC_DROP, "CL_ReadDemoMessage: demoMsglen < 0");
  }
  static uint8_t data[MAX_MSGLEN];
  if (FS_Read(data, length, clconn.demoFile) != length) {
    Com_Print("Demo file was truncated.\n");
    FinishDemo();
    return;
  }
  clconn.lastPacketTime = cls.realTime;
  msg_t message;
  MSG_InitBuffer(&message, data, sizeof(data));
  // The size is set by hand because the bytes came from the file and not through the MSG_Write
  // calls.
  message.size = length;
  MSG_StartReading(&message);
  CL_ParseServerMessage(&message);
}

// Called at 1000, 1016 and 1046 ms, it returns 1, 2 and 3 and stores 16 and 30. The first call has
// no earlier frame to measure from, so it just sets the start; a start of zero means timing has
// not begun.
int CL_TimeDemoFrame() {
  const int now = SysClock();
  if (!clconn.timeDemoStart) {
    clconn.timeDemoStart = now;
    clconn.timeDemoLastFrame = now;
    clconn.timeDemoShortest = 2147483647;
    clconn.timeDemoLongest = 0;
  }
  int duration = now - clconn.timeDemoLastFrame;
  clconn.timeDemoLastFrame = now;
  if (clconn.timeDemoFrames > 0) {
    if (duration > clconn.timeDemoLongest) {
      clconn.timeDemoLongest = duration;
    }
    if (duration < clconn.timeDemoShortest) {
      clconn.timeDemoShortest = duration;
    }
    // Capped after the extremes are taken, because the ring stores bytes: a 300 ms frame is kept
    // as 255 while timeDemoLongest can still say 300.
    if (duration > 255) {
      duration = 255;
    }
    // The mask wraps the index correctly only when TIMEDEMO_RING is a power of two.
    clconn.timeDemoDurations[(clconn.timeDemoFrames - 1) & (TIMEDEMO_RING - 1)] = static_cast<uint8_t>(duration);
  }
  return ++clconn.timeDemoFrames;
}

void CL_NextDemo() {
  char next[1024];
  Y_strncpyz(next, Cvar_ReadString("nextdemo"), sizeof(next));
  Com_DevPrint("CL_NextDemo: %s\n", next);
  if (!next[0]) {
    return;
  }
  // Emptied before the command runs, so that a nextdemo set by that command survives and the old
  // one is not run again. The local copy keeps the text past this point.
  Cvar_SetForced("nextdemo", "");
  Cbuf_AddText(next);
  Cbuf_AddText("\n");
  Cbuf_ExecutePending();
}
