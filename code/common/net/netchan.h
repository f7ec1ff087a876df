// The network channel: sequencing, fragmentation and reassembly of one connection's
// messages; and the one way out for every datagram, to the in-process loopback queues, the
// delay queue that simulates latency, or the sockets. Out-of-band packets go the same way.
#pragma once

#include "common/msg/msg.h"
#include "common/net/net.h"
#include "common/shared.h"

enum netside_t : int32_t {
  SIDE_CLIENT = 0,
  SIDE_SERVER = 1,
};

constexpr int FRAGMENT_SIZE = 1300;  // messages this long or longer go in fragments
constexpr int MAX_PACKETLEN = 1400;  // the buffer one channel datagram is built in
constexpr int MAX_OOB_TEXT = 16380;  // out-of-band texts are cut to this many characters
constexpr uint32_t FRAGMENT_BIT = 0x80000000u;  // set in the sequence word of a fragment

struct netchannel_t {
  netside_t side;
  int32_t droppedCount;
  netaddress_t remote;
  int32_t yport;
  int32_t inSequence;
  int32_t outSequence;
  int32_t fragSequence;
  int32_t fragmentLength;
  uint8_t fragmentData[MAX_MSGLEN];
  int32_t hasUnsentFragments;
  int32_t unsentOffset;
  int32_t unsentTotal;
  uint8_t unsentData[MAX_MSGLEN];
};

struct cvarrec_t;
// The channel's settings (null until Netchan_RegisterCvars).
extern cvarrec_t* net_showpackets;
extern cvarrec_t* net_showdrop;
extern cvarrec_t* net_yport;

void Netchan_RegisterCvars(int yportDefault);
void Netchan_Open(netside_t side, netchannel_t* channel, netaddress_t remote, int yport);
void Netchan_Transmit(netchannel_t* channel, int length, const uint8_t* data);
void Netchan_TransmitNextFragment(netchannel_t* channel);
// 1 when msg now holds a whole message (read position behind the header), 0 to ignore it.
int Netchan_AcceptPacket(netchannel_t* channel, msg_t* msg);

// The running-key XOR that both ends apply to a channel message's payload: bytes start to
// size - 1 are mixed with a key byte that the key text changes at every byte ('%' and bytes
// above 127 count as '.'; an empty text leaves the key as it starts). The same call with
// the same inputs restores the bytes.
void Netchan_XorPayload(uint8_t* data, int start, int size, int key, const char* text);

const char* NET_SideText(netside_t side);
void NET_DispatchPacket(netside_t side, int length, const void* data, netaddress_t to);
void NET_SendOutOfBandText(netside_t side, netaddress_t to, const char* format, ...) PRINTF_LIKE(3, 4);
void NET_SendOutOfBandData(netside_t side, netaddress_t to, const uint8_t* data, int length);

// Loopback: what side s writes, side 1 - s reads. Each queue keeps the last 16 datagrams.
constexpr int MAX_LOOPBACK = 16;
void NET_WriteLoopback(netside_t side, int length, const void* data);
int NET_ReadLoopback(netside_t side, netaddress_t* from, msg_t* msg);

// The delay queue behind cl_packetdelay and sv_packetdelay (at most 999 ms).
void NET_DelayPacket(int length, const void* data, netaddress_t to, int delay);
void NET_SendDuePackets();
// The millisecond clock the delay queue reads (Sys_ClockMsec unless a test sets its own).
using netclock_t = int (*)();
void NET_SetPacketClock(netclock_t clock);
// For tests: empties the loopback and delay queues and forgets the channel cvars, as before
// start-up.
void NET_ResetDispatchForTests();
