// The network channel of one connection: numbering outgoing datagrams, cutting long
// messages into fragments, and on receipt dropping late or repeated datagrams, counting lost
// ones and reassembling fragments.
#include "common/net/netchan.h"

#include <cstdio>
#include <cstring>

#include "common/cvar.h"
#include "common/error.h"
#include "common/lib/endian.h"
#include "common/print.h"

// Sends and receives the datagrams of one connection, keeping all state between calls in the
// netchannel_t. A message shorter than FRAGMENT_SIZE leaves at once. A longer one is copied into
// the channel and its first fragment sent; the caller then sends the rest, one call each, while
// hasUnsentFragments is set. The receiving side drops whatever is not newer than inSequence and
// hands over a fragmented message only once its last piece is in. Nothing is sent again here, so a
// lost message stays lost.
cvarrec_t* net_showpackets;
cvarrec_t* net_showdrop;
cvarrec_t* net_yport;

void Netchan_RegisterCvars(int yportDefault) {
  char text[16];
  // The port travels as 16 bits, so the default is masked to that range: 70000 becomes 4464.
  snprintf(text, sizeof(text), "%i", yportDefault & 0xFFFF);
  net_showpackets = Cvar_Get("showpackets", "0", CVF_TEMPORARY);
  net_showdrop = Cvar_Get("showdrop", "0", CVF_TEMPORARY);
  net_yport = Cvar_Get("net_yport", text, CVF_WRITE_PROTECTED);
}

namespace {

// The cvars are null until Netchan_RegisterCvars has run; testing for that lets a channel work
// earlier, with tracing off and port 0.
bool Tracing() { return net_showpackets && net_showpackets->valueInt; }
bool TracingDrops() { return Tracing() || (net_showdrop && net_showdrop->valueInt); }
int ClientYport() { return net_yport ? net_yport->valueInt : 0; }

}  // namespace

void Netchan_Open(netside_t side, netchannel_t* channel, netaddress_t remote, int yport) {
  memset(channel, 0, sizeof(*channel));
  channel->side = side;
  channel->remote = remote;
  channel->yport = yport;
  channel->inSequence = 0;
  // The peer's first datagram is thus number 1, newer than an inSequence of 0 with none counted as
  // dropped.
  channel->outSequence = 1;
}

void Netchan_Transmit(netchannel_t* channel, int length, const uint8_t* data) {
  if (length < 0 || length > MAX_MSGLEN) {
    Com_RaiseError(ERRC_DROP, "Netchan_Transmit: length = %i", length);
  }
  // There is one unsent buffer per channel, so all fragments of a message must be out before the
  // next message is passed in.
  channel->unsentOffset = 0;
  if (length >= FRAGMENT_SIZE) {
    channel->hasUnsentFragments = 1;
    channel->unsentTotal = length;
    memcpy(channel->unsentData, data, length);
    Netchan_TransmitNextFragment(channel);
    return;
  }
  uint8_t buffer[MAX_PACKETLEN];
  msg_t datagram;
  MSG_InitRawBuffer(&datagram, buffer, sizeof(buffer));
  const int sequence = channel->outSequence++;
  MSG_WriteInt32(&datagram, sequence);
  if (channel->side == SIDE_CLIENT) {
    MSG_WriteInt16(&datagram, ClientYport());
  }
  MSG_WriteBytes(&datagram, data, length);
  NET_DispatchPacket(channel->side, datagram.size, datagram.data, channel->remote);
  if (Tracing()) {
    Com_Print("%s send %4i : s=%i ack=%i\n", NET_SideText(channel->side), datagram.size, sequence,
              channel->inSequence);
  }
}

void Netchan_TransmitNextFragment(netchannel_t* channel) {
  uint8_t buffer[MAX_PACKETLEN];
  msg_t datagram;
  MSG_InitRawBuffer(&datagram, buffer, sizeof(buffer));
  // All fragments of a message carry the same number, because outSequence moves on only after the
  // last; the receiver groups them by it.
  MSG_WriteInt32(&datagram, static_cast<int>(static_cast<uint32_t>(channel->outSequence) | FRAGMENT_BIT));
  if (channel->side == SIDE_CLIENT) {
    MSG_WriteInt16(&datagram, ClientYport());
  }
  const int left = channel->unsentTotal - channel->unsentOffset;
  const int length = left < FRAGMENT_SIZE ? left : FRAGMENT_SIZE;
  MSG_WriteInt16(&datagram, channel->unsentOffset);
  MSG_WriteInt16(&datagram, length);
  MSG_WriteBytes(&datagram, channel->unsentData + channel->unsentOffset, length);
  NET_DispatchPacket(channel->side, datagram.size, datagram.data, channel->remote);
  if (Tracing()) {
    Com_Print("%s send %4i : s=%i fragment=%i,%i\n", NET_SideText(channel->side), datagram.size,
              channel->outSequence, channel->unsentOffset, length);
  }
  // For 2600 bytes the pieces are 1300, 1300 and 0 long, at offsets 0, 1300 and 2600. After the
  // second the offset equals the total, but the full length keeps hasUnsentFragments set for the
  // empty third.
  channel->unsentOffset += length;
  // A fragment shorter than the full size ends the message, so a length that is a multiple
  // of the fragment size ends with an empty one.
  if (channel->unsentOffset == channel->unsentTotal && length != FRAGMENT_SIZE) {
    channel->outSequence++;
    channel->hasUnsentFragments = 0;
  }
}

int Netchan_AcceptPacket(netchannel_t* channel, msg_t* msg) {
  MSG_StartReadingRaw(msg);
  uint32_t sequence = static_cast<uint32_t>(MSG_ReadInt32(msg));
  // Only a client writes its port, so only a server has it to step over before the fragment fields
  // or the payload.
  if (channel->side == SIDE_SERVER) {
    MSG_ReadInt16(msg);
  }
  const bool fragmented = sequence & FRAGMENT_BIT;
  int start = 0;
  int length = 0;
  if (fragmented) {
    sequence &= ~FRAGMENT_BIT;
    start = MSG_ReadInt16(msg);
    length = MSG_ReadInt16(msg);
  }
  const int s = static_cast<int>(sequence);
  const char* side = NET_SideText(channel->side);
  if (Tracing()) {
    if (fragmented) {
      Com_Print("%s recv %4i : s=%i fragment=%i,%i\n", side, msg->size, s, start, length);
    } else {
      Com_Print("%s recv %4i : s=%i\n", side, msg->size, s);
    }
  }

  // inSequence rises only when a message is complete, so further fragments of the one being
  // gathered pass this test while repeats of a finished one fail it.
  if (s <= channel->inSequence) {
    if (TracingDrops()) {
      Com_Print("%s:Out of order packet %i at %i\n", NET_AdrToText(channel->remote), s, channel->inSequence);
    }
    return 0;
  }
  // If 7 was the last message completed and 10 arrives, 10 - 7 - 1 = 2 are counted as lost.
  channel->droppedCount = s - channel->inSequence - 1;
  if (channel->droppedCount > 0 && TracingDrops()) {
    Com_Print("%s:Dropped %i packets at %i\n", NET_AdrToText(channel->remote), channel->droppedCount, s);
  }
  if (!fragmented) {
    channel->inSequence = s;
    return 1;
  }

  // A fragment with another number abandons whatever was gathered so far.
  if (s != channel->fragSequence) {
    channel->fragSequence = s;
    channel->fragmentLength = 0;
  }
  // Pieces must arrive in order, each starting where the gathered bytes end. A repeated piece is
  // ignored, but after a gap the later ones fail here too.
  if (start != channel->fragmentLength) {
    if (TracingDrops()) {
      Com_Print("%s:Dropped a message fragment\n", NET_AdrToText(channel->remote));
    }
    return 0;
  }
  // The length comes from the datagram, so it is checked against the bytes present and the room
  // left in fragmentData before the copy.
  if (length < 0 || msg->readPos + length > msg->size || channel->fragmentLength + length > MAX_MSGLEN) {
    if (TracingDrops()) {
      Com_Print("%s:illegal fragment length\n", NET_AdrToText(channel->remote));
    }
    return 0;
  }
  memcpy(channel->fragmentData + channel->fragmentLength, msg->data + msg->readPos, length);
  channel->fragmentLength += length;
  if (length == FRAGMENT_SIZE) {
    return 0;
  }
  // The rebuilt message is the 4-byte sequence and the whole reassembly; it must fit.
  if (channel->fragmentLength + 4 > msg->maxsize) {
    Com_Print("%s:fragmentLength %i > msg->maxsize\n", NET_AdrToText(channel->remote), channel->fragmentLength);
    return 0;
  }
  // Makes msg look like a datagram that was never split: the number without FRAGMENT_BIT, then the
  // payload, with the byte and bit positions both just behind the number.
  LE_Write32(msg->data, sequence);
  memcpy(msg->data + 4, channel->fragmentData, channel->fragmentLength);
  msg->size = channel->fragmentLength + 4;
  msg->readPos = 4;
  msg->bitPos = 32;
  channel->fragmentLength = 0;
  channel->inSequence = s;
  return 1;
}
