// The event queue: the system event ring that input, console lines and datagrams enter,
// the pushed-back ring behind the event clock, the event loop that hands each event to its
// consumer, and the journal that writes every event taken from the system to "journal.dat"
// and, on replay, takes them back from it instead.
#include "common/events.h"

#include <cstring>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/hooks.h"
#include "common/lib/endian.h"
#include "common/lib/mathlib.h"
#include "common/msg/msg.h"
#include "common/net/net.h"
#include "common/net/netchan.h"
#include "common/print.h"
#include "common/memory/zone.h"
#include "sys/sys.h"

// The address is copied byte for byte into event payloads and so into the journal file. If
// netaddress_t changed size, every offset built on the 28 bytes would be wrong, so the build stops
// instead.
static_assert(sizeof(netaddress_t) == PACKET_ADDRESS_BYTES, "packet events carry the address as 28 bytes");

namespace {

// The `journal` cvar's integer is stored in journalMode unchanged, so these numbers are the values
// a user sets.
enum journalmode_t : int {
  JOURNAL_OFF = 0,
  JOURNAL_RECORD = 1,
  JOURNAL_REPLAY = 2,
};

// Ring counters only grow; the slot is the counter masked by the ring size.
eventrec_t systemRing[SYSTEM_EVENT_RING];
// Head counts events written and tail counts events taken; equal counters mean empty and their
// difference is the number waiting. Unsigned subtraction keeps that right when a counter wraps,
// but the mask only works while the ring size is a power of two: counter 257 lands in slot 1 of
// 256.
unsigned systemHead, systemTail;
eventrec_t pushedRing[PUSHED_EVENT_RING];
unsigned pushedHead, pushedTail;
// Limits the overflow warning to one for each run of overflowing pushes; a push that finds room
// arms it again.
bool pushedWarned;

uint8_t pollBuffer[PACKET_BUFFER_SIZE];  // one received datagram
// The message handed to the packet handlers. The channel rebuilds a reassembled message in
// it, which takes 4 bytes more than the longest message.
uint8_t deliveryBuffer[NET_MAX_DATAGRAM];

int journalMode;
fshandle_t eventFile;
fshandle_t dataFile;
int eventFileLeft;  // bytes of the replayed files not read yet
int dataFileLeft;

// The event loop's own seed for com_dropsim, so that a replay drops the same packets.
int32_t dropSimSeed;

// Network seams.
//
// One datagram from the sockets into message->data (room message->maxsize): its length in
// message->size and its sender in from; false when none waits.
bool ReceiveDatagram(netaddress_t* from, msg_t* message) { return NET_GetPacket(from, message) != 0; }
// Sends the delayed outgoing packets whose time has come.
void SendDuePackets() { NET_SendDuePackets(); }
// One packet waiting in a side's loopback queue, like ReceiveDatagram; false when empty.
bool ReadLoopback(netside_t side, netaddress_t* from, msg_t* message) { return NET_ReadLoopback(side, from, message) != 0; }

// Zeroes the whole message first, so that nothing left by the previous packet carries over into
// the next one.
void InitMessage(msg_t* message, uint8_t* data, int size) {
  memset(message, 0, sizeof(*message));
  message->data = data;
  message->maxsize = size;
}

bool CvarSet(const cvarrec_t* cvar) { return cvar && cvar->valueInt; }

// The time matters even though nothing happened: Com_EventClock and Com_EventLoop return it as the
// current time.
eventrec_t EmptyEvent() {
  eventrec_t event{};
  event.time = Sys_ClockMsec();
  event.type = SYSEV_NONE;
  return event;
}

// Clearing the pointer makes a second call on the same event do nothing.
void FreePayload(eventrec_t* event) {
  if (event->payload) {
    Z_Free(event->payload);
    event->payload = nullptr;
  }
}

// Takes at most one datagram per call and queues it as one block, address first and data after it,
// the layout DeliverPacket splits again.
void QueueReceivedDatagram() {
  netaddress_t from{};
  msg_t message;
  InitMessage(&message, pollBuffer, sizeof(pollBuffer));
  if (!ReceiveDatagram(&from, &message)) {
    return;
  }
  int size = message.size;
  if (size < 0) {
    size = 0;
  } else if (size > PACKET_BUFFER_SIZE) {
    size = PACKET_BUFFER_SIZE;
  }
  auto* payload = static_cast<uint8_t*>(Z_Malloc(static_cast<size_t>(PACKET_ADDRESS_BYTES + size)));
  memcpy(payload, &from, PACKET_ADDRESS_BYTES);
  memcpy(payload + PACKET_ADDRESS_BYTES, pollBuffer, static_cast<size_t>(size));
  Com_QueueEvent(0, SYSEV_PACKET, 0, 0, PACKET_ADDRESS_BYTES + size, payload);
}

// Checks the remaining count before reading and lowers it only after a full read, so a damaged
// length fails here instead of running past the end of the file.
bool ReadEventFile(void* buffer, int length) {
  if (length > eventFileLeft || FS_Read(buffer, length, eventFile) != length) {
    return false;
  }
  eventFileLeft -= length;
  return true;
}

bool WriteEventFile(const void* buffer, int length) { return FS_Write(buffer, length, eventFile) == length; }

// The header is checked before its length is used to allocate. A replay that runs out of records
// fails the first read and so ends in the same fatal error as a damaged file.
eventrec_t ReplayEvent() {
  uint8_t header[JOURNAL_RECORD_BYTES];
  eventrec_t event{};
  if (!ReadEventFile(header, sizeof(header)) || !Com_DecodeJournalRecord(header, eventFileLeft, &event)) {
    Com_RaiseError(ERRC_FATAL, "Error reading from journal file");
  }
  if (event.payloadLength > 0) {
    // One spare zero byte keeps a console line terminated whatever the file holds.
    event.payload = Z_Malloc(static_cast<size_t>(event.payloadLength) + 1);
    if (!ReadEventFile(event.payload, event.payloadLength)) {
      // Com_RaiseError does not return, so the block has to be released before it.
      Z_Free(event.payload);
      Com_RaiseError(ERRC_FATAL, "Error reading from journal file");
    }
  }
  return event;
}

// Empty events are written too, since their times drive the clock on replay. A key event takes 24
// bytes; a 100-byte datagram takes 24 + 28 + 100 = 152.
void RecordEvent(const eventrec_t& event) {
  uint8_t header[JOURNAL_RECORD_BYTES];
  const bool hasPayload = event.payload && event.payloadLength > 0;
  LE_Write32(header + 0, event.time);
  LE_Write32(header + 4, event.type);
  LE_Write32(header + 8, event.value);
  LE_Write32(header + 12, event.value2);
  LE_Write32(header + 16, hasPayload ? event.payloadLength : 0);
  LE_Write32(header + 20, hasPayload ? 1 : 0);
  if (!WriteEventFile(header, sizeof(header)) || (hasPayload && !WriteEventFile(event.payload, event.payloadLength))) {
    Com_RaiseError(ERRC_FATAL, "Error writing to journal file");
  }
}

void HandClientPacket(const netaddress_t* from, msg_t* message) {
  if (com_hooks.clientPacket) {
    com_hooks.clientPacket(from, message);
  }
}

void HandServerPacket(const netaddress_t* from, msg_t* message) {
  if (com_hooks.serverPacket) {
    com_hooks.serverPacket(from, message);
  }
}

void DeliverPacket(const eventrec_t& event, msg_t* message) {
  // The seed advances only while com_dropsim is above 0, because the tests before it cut the
  // expression short. A dropped packet's payload is still freed, by DispatchEvent.
  if (com_dropsim && com_dropsim->valueFloat > 0.0f && Math_RandomFraction(&dropSimSeed) < com_dropsim->valueFloat) {
    return;
  }
  if (!event.payload || event.payloadLength < PACKET_ADDRESS_BYTES) {
    Com_Print("Com_EventLoop: packet event without an address\n");
    return;
  }
  const auto* payload = static_cast<const uint8_t*>(event.payload);
  const int size = event.payloadLength - PACKET_ADDRESS_BYTES;
  // Checked again here because events also arrive from a replayed journal or through
  // Com_DispatchEvent, not just from QueueReceivedDatagram.
  if (size > PACKET_BUFFER_SIZE) {
    Com_Print("Com_EventLoop: oversize packet\n");
    return;
  }
  netaddress_t from;
  memcpy(&from, payload, PACKET_ADDRESS_BYTES);
  // One message serves a whole event loop pass, so it is reset for each packet while keeping its
  // own buffer and room.
  InitMessage(message, message->data, message->maxsize);
  memcpy(message->data, payload + PACKET_ADDRESS_BYTES, static_cast<size_t>(size));
  message->size = size;
  // While a server runs in this process, packets from the sockets go to it and not to the client.
  if (CvarSet(com_svRunning)) {
    Com_TimeServerPacket(&from, message);
  } else {
    HandClientPacket(&from, message);
  }
}

void AddConsoleLine(const eventrec_t& event) {
  if (!event.payload || event.payloadLength <= 0) {
    return;
  }
  // The line ends at its terminator, or at the payload's end when it has none.
  static char line[CBUF_SIZE];
  // Leaves one byte of the buffer for the terminator, so a longer line is cut to CBUF_SIZE - 1
  // characters.
  const int limit = event.payloadLength < CBUF_SIZE - 1 ? event.payloadLength : CBUF_SIZE - 1;
  const size_t length = strnlen(static_cast<const char*>(event.payload), static_cast<size_t>(limit));
  memcpy(line, event.payload, length);
  line[length] = '\0';
  Cbuf_AddText(line);
  Cbuf_AddText("\n");
}

// Consumers only borrow the payload: it is freed here once the handler returns, so a handler must
// copy whatever it wants to keep.
void DispatchEvent(eventrec_t* event, msg_t* message) {
  switch (event->type) {
    case SYSEV_NONE:
      break;
    case SYSEV_KEY:
      if (com_hooks.keyEvent) {
        com_hooks.keyEvent(event->value, event->value2 != 0, static_cast<unsigned>(event->time));
      }
      break;
    case SYSEV_CHAR:
      if (com_hooks.charEvent) {
        com_hooks.charEvent(event->value);
      }
      break;
    case SYSEV_MOUSE:
      if (com_hooks.mouseEvent) {
        com_hooks.mouseEvent(event->value, event->value2);
      }
      break;
    case SYSEV_JOY_AXIS:
      if (com_hooks.joystickEvent) {
        com_hooks.joystickEvent(event->value, event->value2);
      }
      break;
    case SYSEV_CONSOLE_LINE:
      AddConsoleLine(*event);
      break;
    case SYSEV_PACKET:
      DeliverPacket(*event, message);
      break;
    default:
      // The shared free below the switch is not reached from here, because raising the error does
      // not return.
      FreePayload(event);
      Com_RaiseError(ERRC_FATAL, "Com_EventLoop: bad event type %i", event->type);
  }
  FreePayload(event);
}

// The loopback queues between a local client and a local server, client side first.
void DrainLoopback(msg_t* message) {
  netaddress_t from;
  for (int i = 0; i < MAX_EVENTS_PER_LOOP && ReadLoopback(SIDE_CLIENT, &from, message); i++) {
    HandClientPacket(&from, message);
  }
  // Without a running server the packets are still read, and then discarded, so they do not wait
  // in the queue for a later server.
  for (int i = 0; i < MAX_EVENTS_PER_LOOP && ReadLoopback(SIDE_SERVER, &from, message); i++) {
    if (CvarSet(com_svRunning)) {
      Com_TimeServerPacket(&from, message);
    }
  }
}

// Zeroing the handle turns a repeated close into a no-op and lets the handle itself tell whether
// the journal file is open.
void CloseHandle(fshandle_t* handle) {
  if (*handle) {
    FS_CloseHandle(*handle);
    *handle = 0;
  }
}

}  // namespace

// The payload flag at byte 20 is not read; the length alone decides. With 100 bytes left, a key
// record of length 0 passes, a packet of length 20 fails for lacking a full address, and any
// record of length 101 fails for want of data.
bool Com_DecodeJournalRecord(const uint8_t* header, int bytesLeft, eventrec_t* event) {
  *event = eventrec_t{};
  event->time = LE_ReadInt32(header + 0);
  event->type = LE_ReadInt32(header + 4);
  event->value = LE_ReadInt32(header + 8);
  event->value2 = LE_ReadInt32(header + 12);
  event->payloadLength = LE_ReadInt32(header + 16);
  const int length = event->payloadLength;
  if (event->type < 0 || event->type >= SYSEV_TYPE_COUNT) {
    return false;
  }
  if (length < 0 || length > bytesLeft || length > PACKET_ADDRESS_BYTES + PACKET_BUFFER_SIZE) {
    return false;
  }
  return event->type != SYSEV_PACKET || length >= PACKET_ADDRESS_BYTES;
}

// Works in the same deliveryBuffer as Com_EventLoop, so it must not be called from a packet
// handler that still needs its message.
void Com_DispatchEvent(eventrec_t* event) {
  msg_t message;
  InitMessage(&message, deliveryBuffer, sizeof(deliveryBuffer));
  DispatchEvent(event, &message);
}

void Com_ClearEventQueues() {
  systemHead = systemTail = 0;
  memset(pollBuffer, 0, sizeof(pollBuffer));
  Com_ResetPushedEvents();
}

void Com_ResetPushedEvents() {
  pushedHead = pushedTail = 0;
  pushedWarned = false;
}

void Com_QueueEvent(int time, int type, int value, int value2, int payloadLength, void* payload) {
  eventrec_t* slot = &systemRing[systemHead & (SYSTEM_EVENT_RING - 1)];
  // When the ring is full, the slot about to be written holds the oldest unread event, which is
  // given up. With head 256 and tail 0, slot 0 is freed, tail becomes 1 and head 257, leaving 256
  // events waiting.
  if (systemHead - systemTail >= SYSTEM_EVENT_RING) {
    Com_Print("Com_QueueEvent: overflow\n");
    FreePayload(slot);
    systemTail++;
  }
  systemHead++;
  slot->time = time ? time : Sys_ClockMsec();
  slot->type = type;
  slot->value = value;
  slot->value2 = value2;
  slot->payloadLength = payloadLength;
  slot->payload = payload;
}

// New input is polled only once the ring is empty. If a console line and a datagram both wait,
// this call returns the line and the next one takes the datagram from the ring.
eventrec_t Com_PollSystemEvent() {
  if (systemHead != systemTail) {
    // The payload now belongs to the caller. The slot keeps an old copy of the pointer, which is
    // overwritten without being freed when the slot is next used.
    return systemRing[systemTail++ & (SYSTEM_EVENT_RING - 1)];
  }
  if (const char* line = Sys_ReadConsoleLine()) {
    const size_t length = strlen(line);
    auto* copy = static_cast<char*>(Z_Malloc(length + 1));
    memcpy(copy, line, length);
    Com_QueueEvent(0, SYSEV_CONSOLE_LINE, 0, 0, static_cast<int>(length + 1), copy);
  }
  QueueReceivedDatagram();
  if (systemHead != systemTail) {
    return systemRing[systemTail++ & (SYSTEM_EVENT_RING - 1)];
  }
  return EmptyEvent();
}

// On replay the live sources are not polled at all. When recording, the event is written before
// anyone sees it, so the file keeps the order in which events were drawn.
eventrec_t Com_NextJournaledEvent() {
  if (journalMode == JOURNAL_REPLAY && eventFile) {
    return ReplayEvent();
  }
  const eventrec_t event = Com_PollSystemEvent();
  if (journalMode == JOURNAL_RECORD && eventFile) {
    RecordEvent(event);
  }
  return event;
}

void Com_PushEvent(const eventrec_t* event) {
  eventrec_t* slot = &pushedRing[pushedHead & (PUSHED_EVENT_RING - 1)];
  if (pushedHead - pushedTail < PUSHED_EVENT_RING) {
    pushedWarned = false;
  } else {
    if (!pushedWarned) {
      pushedWarned = true;
      Com_Print("WARNING: Com_PushEvent overflow\n");
    }
    // With 1024 events waiting, this slot holds the oldest one; it is lost so that the newest can
    // be kept.
    FreePayload(slot);
    pushedTail++;
  }
  *slot = *event;
  pushedHead++;
}

// Pushed-back events were drawn earlier, so they go first to keep the order. They were also
// journaled when drawn, so they bypass the journal here and are not recorded twice.
eventrec_t Com_NextEvent() {
  if (pushedHead != pushedTail) {
    return pushedRing[pushedTail++ & (PUSHED_EVENT_RING - 1)];
  }
  return Com_NextJournaledEvent();
}

// Draws events until an empty one gives the time, which makes the clock itself part of the
// journal: a replay returns the recorded times, not the present ones.
int Com_EventClock() {
  for (int pushed = 0;; pushed++) {
    eventrec_t event = Com_NextJournaledEvent();
    if (event.type == SYSEV_NONE) {
      return event.time;
    }
    Com_PushEvent(&event);
    // The limit is the ring's size: one more push in this call would throw out the first event it
    // saved.
    if (pushed + 1 >= PUSHED_EVENT_RING) {
      // A flood that never lets the stream run dry: the last event's time stands in.
      return event.time;
    }
  }
}

int Com_EventLoop() {
  msg_t message;
  InitMessage(&message, deliveryBuffer, sizeof(deliveryBuffer));
  int lastTime = 0;
  for (int handled = 0;; handled++) {
    SendDuePackets();
    // At the cap the remaining events stay queued for the next pass, and the result is the time of
    // the last event dispatched.
    if (handled == MAX_EVENTS_PER_LOOP) {
      break;
    }
    eventrec_t event = Com_NextEvent();
    if (event.type == SYSEV_NONE) {
      lastTime = event.time;
      break;
    }
    lastTime = event.time;
    DispatchEvent(&event, &message);
  }
  // Loopback packets do not pass through the event stream, so they are neither journaled nor
  // counted against the cap above.
  DrainLoopback(&message);
  return lastTime;
}

// Measures with the system clock rather than Com_EventClock, which would draw and push back
// events. Any nonzero com_speeds takes the times, but only 3 prints them.
void Com_TimeServerPacket(const netaddress_t* from, msg_t* message) {
  if (!CvarSet(com_speeds)) {
    HandServerPacket(from, message);
    return;
  }
  const int before = Sys_ClockMsec();
  HandServerPacket(from, message);
  const int after = Sys_ClockMsec();
  if (com_speeds->valueInt == 3) {
    Com_Print("SV_PacketEvent time: %i\n", after - before);
  }
}

// Must run after FS_Start: until then FS_FOpenFileWrite returns 0, and recording would switch
// itself off.
void Com_StartJournal() {
  Com_ApplyStartupSets("journal");
  journalMode = Cvar_Get("journal", "0", CVF_WRITE_PROTECTED)->valueInt;
  if (journalMode == JOURNAL_OFF) {
    return;
  }
  if (journalMode == JOURNAL_RECORD) {
    Com_Print("Journaling events\n");
    eventFile = FS_FOpenFileWrite("journal.dat");
    dataFile = FS_FOpenFileWrite("journaldata.dat");
  } else if (journalMode == JOURNAL_REPLAY) {
    Com_Print("Replaying journaled events\n");
    eventFileLeft = FS_FOpenFileRead("journal.dat", &eventFile, true);
    dataFileLeft = FS_FOpenFileRead("journaldata.dat", &dataFile, true);
  }
  // Both files are needed; if just one opened, it is closed again below. A mode other than 1 or 2
  // opens neither and also ends with the journal off.
  if (eventFile && dataFile) {
    if (journalMode == JOURNAL_RECORD) {
      // Each data record reaches the file at once, as if flushed after every write.
      FS_MakeUnbuffered(dataFile);
    }
    return;
  }
  CloseHandle(&eventFile);
  CloseHandle(&dataFile);
  journalMode = JOURNAL_OFF;
  Cvar_SetForced("journal", "0");
  Com_Print("Couldn't open journal files\n");
}

// With the event file closed, Com_NextJournaledEvent goes back to live events although journalMode
// is unchanged.
void Com_CloseJournal() { CloseHandle(&eventFile); }

void Com_ResetEventsForTests() {
  Com_ClearEventQueues();
  // Once the filesystem has stopped, FS_Unmount has already closed these files, so the handles are
  // only forgotten.
  if (FS_IsRunning()) {
    CloseHandle(&eventFile);
    CloseHandle(&dataFile);
  }
  eventFile = dataFile = 0;
  journalMode = JOURNAL_OFF;
  eventFileLeft = dataFileLeft = 0;
  dropSimSeed = 0;
}

bool Com_JournalRecording() { return journalMode == JOURNAL_RECORD && dataFile; }
bool Com_JournalReplaying() { return journalMode == JOURNAL_REPLAY && dataFile; }

// A 300-byte file read whole takes 304 bytes; a query for its length takes just the 4-byte field.
bool Com_JournalWriteFileData(int length, const void* data) {
  uint8_t field[4];
  LE_Write32(field, length);
  if (FS_Write(field, sizeof(field), dataFile) != sizeof(field)) {
    return false;
  }
  return !data || length <= 0 || FS_Write(data, length, dataFile) == length;
}

bool Com_JournalReadFileLength(int* length, bool dataFollows) {
  uint8_t field[4];
  *length = 0;
  if (dataFileLeft < 4 || FS_Read(field, sizeof(field), dataFile) != sizeof(field)) {
    return false;
  }
  dataFileLeft -= 4;
  const int32_t value = LE_ReadInt32(field);
  // A bare length query may exceed what is left, as no bytes follow it. With 10 bytes left, the
  // field leaves 6, so a length of 7 fails when data follows and passes when it does not.
  if (value < 0 || (dataFollows && value > dataFileLeft)) {
    return false;
  }
  *length = value;
  return true;
}

int Com_JournalFileDataLeft() { return dataFileLeft; }

void Com_SetJournalDataFile(int mode, fshandle_t handle) {
  journalMode = handle ? mode : JOURNAL_OFF;
  dataFile = handle;
  // Counts from the handle's current position, so a file that has been partly read can be handed
  // over.
  dataFileLeft = handle && mode == JOURNAL_REPLAY ? FS_StreamLength(handle) - FS_GetPosition(handle) : 0;
}

bool Com_JournalReadFileData(void* buffer, int length) {
  // A negative length must be refused here, since FS_Read converts it to an unsigned size.
  if (length < 0 || length > dataFileLeft || FS_Read(buffer, length, dataFile) != length) {
    return false;
  }
  dataFileLeft -= length;
  return true;
}
