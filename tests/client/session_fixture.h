// Test support for the client's connection: a started client (its settings, commands, the
// recording renderer and the filesystem on the demo game folder with a scratch home), the
// server's end of the loopback channel, and server messages built with the engine's own
// message writer.
#pragma once

#include <string>
#include <vector>

#include "client/client_fixture.h"
#include "common/msg/delta.h"
#include "common/msg/msg.h"
#include "common/net/netchan.h"

namespace cltest {

// A server-to-client message: the reliable acknowledge, then whatever the test writes.
class ServerMessage {
 public:
  explicit ServerMessage(int reliableAck = 0);
  ServerMessage& Byte(int value);
  ServerMessage& Int16(int value);
  ServerMessage& Int32(int value);
  ServerMessage& Text(const std::string& text);
  ServerMessage& BigText(const std::string& text);
  ServerMessage& Bits(int value, int width);
  // One entity of a snapshot's list: `to` against `from` (null: a baseline of zeros); a null
  // `to` removes `from`.
  struct EntityDelta {
    const entstate_t* from;
    const entstate_t* to;
  };
  // A snapshot record: time, delta distance, flags, no area mask, the player state against
  // `playerFrom` (null: nothing), the entity deltas in order and the end marker.
  ServerMessage& Snapshot(int serverTime, int deltaDistance, int flags, const plrstate_t& player,
                          const std::vector<EntityDelta>& entities = {}, const plrstate_t* playerFrom = nullptr);
  msg_t* Msg() { return &msg_; }
  // Reading from the start, as the parser receives it after the channel header.
  msg_t* ForParsing();

 private:
  uint8_t data_[MAX_MSGLEN];
  msg_t msg_;
};

class SessionTest : public ClientTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The client as a server reading its own loopback queue sees it: the next datagram the
  // client sent, false when none waits.
  bool TakeClientDatagram(std::vector<uint8_t>* datagram);
  // Every datagram the client sent since the last call.
  std::vector<std::vector<uint8_t>> TakeClientDatagrams();
  // Hands a datagram to the client as if it came from `from`.
  void Deliver(const std::vector<uint8_t>& datagram, const netaddress_t& from);
  void DeliverText(const std::string& text, const netaddress_t& from);
  // The client joined to the loopback server: channel open, CLST_CONNECTED.
  void JoinLoopback(int challenge = 0x5A5A5A5A);
  // Sends a server message through the server's end of the channel: scrambled with the
  // server's key and framed with the next sequence.
  void SendFromServer(ServerMessage& message);
  // The payload of a client datagram after its header, unscrambled the server's way, in
  // bit mode: serverId, both acknowledges, then the records.
  std::vector<uint8_t> ClientPayload(const std::vector<uint8_t>& datagram);
  // A game state message with the server info and system info given.
  void SendGamestate(const std::string& serverInfo, const std::string& systemInfo, int clientNum = 0,
                     int checksumFeed = 0x1357);

  netaddress_t Loopback() const;
  netaddress_t Address(const std::string& text) const;

  test::TempDir home_;
  netchannel_t serverChannel_{};
  int serverChallenge_ = 0;
};

}  // namespace cltest
