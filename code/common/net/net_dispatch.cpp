// Where outgoing datagrams go: the in-process loopback queues between a local client and a
// local server, the delay queue that simulates latency, or the sockets; and the senders of
// out-of-band (connectionless) packets.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "common/cvar.h"
#include "common/msg/huffman.h"
#include "common/net/netchan.h"
#include "common/print.h"
#include "common/memory/zone.h"
#include "sys/sys.h"

namespace {

// Slots hold the longest datagram the engine builds, so that long out-of-band replies to a
// local client arrive whole.
struct loopqueue_t {
  uint8_t data[MAX_LOOPBACK][NET_MAX_DATAGRAM];
  int32_t length[MAX_LOOPBACK];
  // Both counters only count upward between resets; the slot is the low bits of the count. This
  // masking needs MAX_LOOPBACK to be a power of two, and the two counts being equal means the
  // queue is empty.
  int32_t readCount;
  int32_t writeCount;
};

struct delayedpacket_t {
  delayedpacket_t* next;
  int length;
  // A separate zone block owned by the node, freed together with it after sending.
  uint8_t* data;
  netaddress_t to;
  int releaseTime;
};

constexpr int MAX_PACKET_DELAY = 999;
constexpr int MAX_OOB_DATA = 32768;
constexpr int OOB_DATA_PLAIN_BYTES = 12;

// Indexed by the side that reads, so the two netside_t values must be 0 and 1.
loopqueue_t loopQueues[2];
delayedpacket_t* delayedHead;
delayedpacket_t* delayedTail;
netclock_t packetClock = Sys_ClockMsec;

bool IsOutOfBand(int length, const void* data) {
  static const uint8_t marker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  return length >= 4 && !memcmp(data, marker, 4);
}

int PacketDelayFor(netside_t side) {
  const cvarrec_t* delay = side == SIDE_CLIENT ? com_clPacketdelay : com_svPacketdelay;
  // A cvar pointer that is still null counts as no delay.
  return delay ? delay->valueInt : 0;
}

}  // namespace

const char* NET_SideText(netside_t side) { return side == SIDE_CLIENT ? "client" : "server"; }

void NET_SetPacketClock(netclock_t clock) { packetClock = clock ? clock : Sys_ClockMsec; }

void NET_ResetDispatchForTests() {
  memset(loopQueues, 0, sizeof(loopQueues));
  // The delayed packets live in the zone, which the reset gives back whole.
  delayedHead = delayedTail = nullptr;
  packetClock = Sys_ClockMsec;
  net_showpackets = net_showdrop = net_yport = nullptr;
}

void NET_DispatchPacket(netside_t side, int length, const void* data, netaddress_t to) {
  if (net_showpackets && net_showpackets->valueInt && IsOutOfBand(length, data)) {
    Com_Print("send packet %4i\n", length);
  }
  switch (to.addrType) {
    case ADDR_BOT:
    case ADDR_BAD:
      return;
    case ADDR_LOOPBACK:
      NET_WriteLoopback(side, length, data);
      return;
    default:
      break;
  }
  // Bot, bad and loopback addresses have already returned, so simulated latency touches socket
  // traffic only.
  const int delay = PacketDelayFor(side);
  if (delay > 0) {
    NET_DelayPacket(length, data, to, delay);
  } else {
    Sys_SendPacket(length, data, to);
  }
}

void NET_SendOutOfBandText(netside_t side, netaddress_t to, const char* format, ...) {
  char datagram[4 + MAX_OOB_TEXT + 1];
  memset(datagram, 0xFF, 4);
  va_list args;
  va_start(args, format);
  vsnprintf(datagram + 4, MAX_OOB_TEXT + 1, format, args);
  va_end(args);
  // The length is measured from the buffer because vsnprintf returns the untruncated length when
  // the text is cut. The terminating zero is not sent.
  NET_DispatchPacket(side, 4 + static_cast<int>(strlen(datagram + 4)), datagram, to);
}

void NET_SendOutOfBandData(netside_t side, netaddress_t to, const uint8_t* data, int length) {
  uint8_t datagram[MAX_OOB_DATA];
  memset(datagram, 0xFF, 4);
  // The limit includes the four marker bytes, so at most 32764 bytes of data are kept and the rest
  // is cut off.
  if (length > MAX_OOB_DATA - 4) {
    length = MAX_OOB_DATA - 4;
  }
  memcpy(datagram + 4, data, length);
  msg_t msg;
  memset(&msg, 0, sizeof(msg));
  msg.data = datagram;
  msg.maxsize = sizeof(datagram);
  msg.size = 4 + length;
  // The four 0xFF bytes and "connect " stay plain; the receiver expands from there.
  if (!Huffman_CompressMessage(&msg, OOB_DATA_PLAIN_BYTES)) {
    Com_Print("NET_SendOutOfBandData: %i bytes do not fit once coded\n", length);
    return;
  }
  NET_DispatchPacket(side, msg.size, msg.data, to);
}

void NET_WriteLoopback(netside_t side, int length, const void* data) {
  if (length < 0 || length > NET_MAX_DATAGRAM) {
    Com_DevPrint("NET_WriteLoopback: dropped a datagram of %i bytes\n", length);
    return;
  }
  loopqueue_t& queue = loopQueues[1 - side];
  const int slot = queue.writeCount & (MAX_LOOPBACK - 1);
  memcpy(queue.data[slot], data, length);
  queue.length[slot] = length;
  // A full queue is not refused: the oldest unread slot is overwritten, and NET_ReadLoopback skips
  // what was lost.
  queue.writeCount++;
}

int NET_ReadLoopback(netside_t side, netaddress_t* from, msg_t* msg) {
  loopqueue_t& queue = loopQueues[side];
  // With readCount 3 and writeCount MAX_LOOPBACK + 5, datagrams 3 and 4 are already overwritten,
  // so reading resumes at 5, the oldest one intact.
  if (queue.writeCount - queue.readCount > MAX_LOOPBACK) {
    queue.readCount = queue.writeCount - MAX_LOOPBACK;
  }
  while (queue.readCount < queue.writeCount) {
    const int slot = queue.readCount & (MAX_LOOPBACK - 1);
    // Advanced before the size check, so a datagram too long for msg is dropped instead of
    // blocking those behind it.
    queue.readCount++;
    const int length = queue.length[slot];
    if (length > msg->maxsize) {
      Com_DevPrint("NET_ReadLoopback: dropped a datagram of %i bytes\n", length);
      continue;
    }
    memcpy(msg->data, queue.data[slot], length);
    msg->size = length;
    memset(from, 0, sizeof(*from));
    from->addrType = ADDR_LOOPBACK;
    return 1;
  }
  return 0;
}

void NET_DelayPacket(int length, const void* data, netaddress_t to, int delay) {
  auto* node = static_cast<delayedpacket_t*>(Z_SmallAlloc(sizeof(delayedpacket_t)));
  // An empty datagram still gets one byte, so every node has a block to free.
  node->data = static_cast<uint8_t*>(Z_SmallAlloc(length > 0 ? length : 1));
  memcpy(node->data, data, length);
  node->length = length;
  node->to = to;
  // A delay of 5000 is held to 999 msec.
  node->releaseTime = packetClock() + (delay < MAX_PACKET_DELAY ? delay : MAX_PACKET_DELAY);
  node->next = nullptr;
  if (delayedTail) {
    delayedTail->next = node;
  } else {
    delayedHead = node;
  }
  delayedTail = node;
}

void NET_SendDuePackets() {
  // Only the head is tested, so packets leave in the order they were queued: one due at 1050 waits
  // behind a head due at 1200. The comparison is strict, so that head goes out once the clock
  // reads 1201.
  while (delayedHead && delayedHead->releaseTime < packetClock()) {
    delayedpacket_t* node = delayedHead;
    delayedHead = node->next;
    if (!delayedHead) {
      // Otherwise the next NET_DelayPacket would link its node onto a freed one.
      delayedTail = nullptr;
    }
    // Straight to the sockets, since NET_DispatchPacket would delay it again.
    Sys_SendPacket(node->length, node->data, node->to);
    Z_Free(node->data);
    Z_Free(node);
  }
}
