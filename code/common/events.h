// The event queue that everything from outside arrives through, the event clock, the event
// loop that hands events to their consumers, and the journal that records and replays a run.
#pragma once

#include "common/shared.h"

struct netaddress_t;
struct msg_t;

enum sysevent_t : int {
  SYSEV_NONE = 0,          // end of the available events; carries the current time
  SYSEV_KEY = 1,           // value key code, value2 1 down / 0 up
  SYSEV_CHAR = 2,          // value character
  SYSEV_MOUSE = 3,         // value dx, value2 dy
  SYSEV_JOY_AXIS = 4,      // value axis, value2 position
  SYSEV_CONSOLE_LINE = 5,  // payload the typed line and its terminator
  SYSEV_PACKET = 6,        // payload the sender's netaddress_t, then the datagram
};
constexpr int SYSEV_TYPE_COUNT = 7;

constexpr int SYSTEM_EVENT_RING = 256;
constexpr int PUSHED_EVENT_RING = 1024;
constexpr int PACKET_BUFFER_SIZE = 16384;
constexpr int PACKET_ADDRESS_BYTES = 28;
// One event loop pass dispatches at most this many events, so that a flood of datagrams
// cannot hold the frame forever.
constexpr int MAX_EVENTS_PER_LOOP = 1024;

struct eventrec_t {
  int32_t time;           // Sys_ClockMsec when queued
  int32_t type;           // SYSEV_
  int32_t value;
  int32_t value2;
  int32_t payloadLength;  // 0 when there is no payload
  void* payload;          // main-zone block owned by the event, or null
};

// A journal record: the six fields above as 32-bit little-endian integers (the last one 0
// without a payload, 1 with one), then the payload bytes.
constexpr int JOURNAL_RECORD_BYTES = 24;

void Com_ClearEventQueues();
// Appends to the system event ring; time 0 means now. The queue takes the payload.
void Com_QueueEvent(int time, int type, int value, int value2, int payloadLength, void* payload);
eventrec_t Com_PollSystemEvent();
eventrec_t Com_NextJournaledEvent();
void Com_PushEvent(const eventrec_t* event);
void Com_ResetPushedEvents();
eventrec_t Com_NextEvent();
// Drains and dispatches the available events, then the loopback packets; returns the time
// of the empty event that ended the drain.
int Com_EventLoop();
// The time as seen through the event stream; pending events are pushed back, not lost.
int Com_EventClock();
void Com_TimeServerPacket(const netaddress_t* from, msg_t* message);

// Reads one journal record header (24 bytes): true when it can be a recorded event (a known
// type; a payload of 0 to 28 + 16384 bytes, no more than bytesLeft, and at least the
// address for a packet). The payload is left null.
bool Com_DecodeJournalRecord(const uint8_t* header, int bytesLeft, eventrec_t* event);
// Hands one event to its consumer, as the event loop does, and frees its payload.
void Com_DispatchEvent(eventrec_t* event);

// Journal start-up, from the `journal` cvar: 1 records, 2 replays.
void Com_StartJournal();
// Closes the event file (quit and fatal errors); the data file stays open.
void Com_CloseJournal();
// For tests: empties the rings and stops the journal, as before start-up.
void Com_ResetEventsForTests();

// The journal's data file ("journaldata.dat"), which the filesystem's whole-file reader
// uses for every file whose name holds ".cfg". Each record is a 32-bit little-endian length
// and, for a whole-file read, that many bytes; length 0 stands for a missing file.
bool Com_JournalRecording();
bool Com_JournalReplaying();
// Recording: writes the length and then length bytes of data (none when data is null, as
// for a length query or a missing file). False when the write came up short.
bool Com_JournalWriteFileData(int length, const void* data);
// Replay: reads the next length; false at the end of the file or when the length cannot be
// right: negative, or (when the file's bytes follow it) more than the bytes left, so that a
// damaged file never makes the reader allocate for data that is not there.
bool Com_JournalReadFileLength(int* length, bool dataFollows);
// Replay: reads length bytes of file data; false on a short read.
bool Com_JournalReadFileData(void* buffer, int length);
// Replay: the bytes of the data file not read yet.
int Com_JournalFileDataLeft();
// Hands the journal an already open data file (mode 1 records, 2 replays, 0 or no handle
// stops using one): for tests of the filesystem's side of the journal.
void Com_SetJournalDataFile(int mode, fshandle_t handle);
