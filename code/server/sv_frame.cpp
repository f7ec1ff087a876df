// The server frame: the fixed-step game clock with its banked remainder, the restarts
// before the clocks wrap, the pause rule, pings, time-outs and zombies, and the routing of
// every received datagram to its client slot.
#include <cstring>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/lib/text.h"
#include "common/net/net.h"
#include "common/net/netchan.h"
#include "common/print.h"
#include "common/vm/vm.h"
#include "server/sv_local.h"
#include "sys/sys.h"

namespace {

// Turns elapsed milliseconds into whole game steps and matches incoming packets to clients.
// SV_RunServerFrame adds each frame's time to sv.bankedTime, spends it in steps of SV_FrameMsec,
// and afterwards handles time-outs and outgoing messages. SV_PacketEvent stamps a client's
// lastHeardTime from svs.time, the same clock SV_CheckClientTimeouts measures silence against.
constexpr int32_t TIME_WRAP_POINT = 0x70000000;
constexpr int32_t SNAPSHOT_WRAP_POINT = 0x7FFFFFFE;
constexpr int MAX_SV_FPS = 1000;
constexpr int IDLE_WAIT_MSEC = 10;  // a dedicated process without a level waits this long per frame

bool Dedicated() { return com_dedicated && com_dedicated->valueInt; }

// Both clocks restart through a new spawn of the same level long before they wrap.
void RestartLevel(const char* reason) {
  char command[MAX_STRING_CHARS];
  Com_sprintf(command, sizeof(command), "map %s\n", sv_mapname->valueText);
  // The shutdown zeroes svs, so svs.time starts again from 0 when the queued map command brings
  // the level back.
  SV_ShutdownServer(reason);
  Cbuf_AddText(command);
}

// SV_FrameMsec relies on this range: an sv_fps of 0 would divide by zero, and one above 1000 would
// make 1000 / sv_fps come out as 0.
void ClampFrameRate() {
  if (sv_fps->valueInt < 1) {
    Cvar_SetForced("sv_fps", "10");
  } else if (sv_fps->valueInt > MAX_SV_FPS) {
    // Faster frames would have to be bought by raising timescale, which runs the whole
    // engine fast.
    Cvar_SetForced("sv_fps", "1000");
  }
}

}  // namespace

int SV_FrameMsec() {
  // The division is in whole numbers: 20 frames per second give 50 ms and 30 give 33, before
  // timescale is applied.
  const int frameMsec = static_cast<int>(static_cast<float>(1000 / sv_fps->valueInt) * com_timescale->valueFloat);
  if (frameMsec < 1) {
    // At 20 frames per second a timescale of 0.01 makes 0.5 ms, cut to 0, which would keep the
    // step loop from ever ending. The timescale is raised to 20 / 1000 = 0.02 and the step is 1
    // ms.
    Cvar_SetForced("timescale", Com_TempFormat("%f", static_cast<double>(sv_fps->valueFloat / 1000.0f)));
    return 1;
  }
  return frameMsec;
}

int SV_CheckPause() {
  if (!com_clPaused->valueInt) {
    return 0;
  }
  int humans = 0;
  for (int i = 0; i < svs.clientCount; i++) {
    if (svs.clients[i].state >= CS_CONNECTED && svs.clients[i].channel.remote.addrType != ADDR_BOT) {
      humans++;
    }
  }
  // One player's pause must not stop the game for others, so a second human lifts it. Bots don't
  // count.
  if (humans > 1) {
    if (com_svPaused->valueInt) {
      Cvar_SetForced("sv_paused", "0");
    }
    return 0;
  }
  if (!com_svPaused->valueInt) {
    Cvar_SetForced("sv_paused", "1");
  }
  return 1;
}

void SV_UpdatePings() {
  for (int i = 0; i < svs.clientCount; i++) {
    svclient_t* client = &svs.clients[i];
    if (client->state != CS_ACTIVE || !client->gameEntity) {
      client->ping = 999;
      continue;
    }
    if (client->gameEntity->serverFlags & SVF_IS_BOT) {
      client->ping = 0;
      continue;
    }
    int64_t total = 0;
    int count = 0;
    for (const clientframe_t& frame : client->snapshotFrames) {
      // Only acknowledged snapshots count: round trips of 40 and 60 ms give 50, and none at all
      // gives 999.
      if (frame.ackTime > 0) {
        total += static_cast<int64_t>(frame.ackTime) - frame.sentTime;
        count++;
      }
    }
    const int64_t average = count ? total / count : 999;
    client->ping = average >= 1000 ? 999 : static_cast<int>(average);
    SV_GamePlayerAt(i)->latency = client->ping;
  }
}

void SV_CheckClientTimeouts() {
  const int dropPoint = svs.time - sv_timeout->valueInt * 1000;
  const int zombiePoint = svs.time - sv_zombietime->valueInt * 1000;
  for (int i = 0; i < svs.clientCount; i++) {
    svclient_t* client = &svs.clients[i];
    // A stamp ahead of the clock would put off the time-out, so it is pulled back to now.
    if (client->lastHeardTime > svs.time) {
      client->lastHeardTime = svs.time;
    }
    if (client->state == CS_ZOMBIE && client->lastHeardTime < zombiePoint) {
      Com_DevPrint("Going from CS_ZOMBIE to CS_FREE for client %d\n", i);
      SV_FreeSendQueue(client);
      client->state = CS_FREE;
      continue;
    }
    if (client->state >= CS_CONNECTED && client->lastHeardTime < dropPoint) {
      // The drop takes six silent frames in a row, so one long hitch that jumps the clock does not
      // throw out a client whose packets are still waiting.
      if (++client->silentFrames > 5) {
        SV_DropClientSlot(client, "timed out");
        SV_FreeSendQueue(client);
        client->state = CS_FREE;
      }
      continue;
    }
    client->silentFrames = 0;
  }
}

void SV_RunServerFrame(int msec) {
  if (sv_killserver && sv_killserver->valueInt) {
    SV_ShutdownServer("Server was killed");
    // Cleared only after the shutdown, which reads the value itself: 2 leaves the local client
    // connected.
    Cvar_SetForced("sv_killserver", "0");
    return;
  }
  if (!com_svRunning || !com_svRunning->valueInt) {
    // An idle dedicated process waits on its sockets instead of spinning the frame loop.
    if (Dedicated()) {
      NET_WaitForPacket(IDLE_WAIT_MSEC);
    }
    return;
  }
  // Returning before the time is banked means a pause leaves no backlog of steps.
  if (SV_CheckPause()) {
    return;
  }

  ClampFrameRate();
  const int frameMsec = SV_FrameMsec();
  sv.bankedTime += msec;

  if (!Dedicated()) {
    SV_BotRunAIFrame(sv.time + sv.bankedTime);
  }
  // With 20 ms banked of a 50 ms step, the process waits up to 30 ms; the bank is kept for the
  // next frame.
  if (Dedicated() && sv.bankedTime < frameMsec) {
    NET_WaitForPacket(frameMsec - sv.bankedTime);
    return;
  }

  // The limit is reached after about 21.7 days.
  if (svs.time > TIME_WRAP_POINT) {
    RestartLevel("Restarting server due to time wrapping");
    return;
  }
  // Subtracting from the limit, not adding to the counter, keeps the test itself from overflowing.
  if (svs.nextSnapshotEntities >= SNAPSHOT_WRAP_POINT - svs.numSnapshotEntities) {
    RestartLevel("Restarting server due to numSnapshotEntities wrapping");
    return;
  }
  if (sv.pendingRestartTime && sv.time >= sv.pendingRestartTime) {
    sv.pendingRestartTime = 0;
    Cbuf_AddText("map_restart 0\n");
    return;
  }

  if (cvar_changedFlags & CVF_SERVER_INFO) {
    SV_SetConfigstring(CS_SERVERINFO, Cvar_CollectInfo(CVF_SERVER_INFO));
    cvar_changedFlags &= ~CVF_SERVER_INFO;
  }
  if (cvar_changedFlags & CVF_SYSTEM_INFO) {
    SV_SetConfigstring(CS_SYSTEMINFO, Cvar_CollectBigInfo(CVF_SYSTEM_INFO));
    cvar_changedFlags &= ~CVF_SYSTEM_INFO;
  }

  const int gameStart = com_speeds->valueInt ? Sys_ClockMsec() : 0;
  SV_UpdatePings();
  if (Dedicated()) {
    SV_BotRunAIFrame(sv.time);
  }
  // With 120 ms banked and a 50 ms step, the game runs twice and 20 ms stay banked.
  while (sv.bankedTime >= frameMsec) {
    sv.bankedTime -= frameMsec;
    svs.time += frameMsec;
    sv.time += frameMsec;
    VM_Call(gvm, 8, sv.time);
  }
  if (com_speeds->valueInt) {
    com_gameModuleMsec = Sys_ClockMsec() - gameStart;
  }

  SV_CheckClientTimeouts();
  SV_SendAllClientMessages();
  SV_SendHeartbeats();
}

void SV_PacketEvent(const netaddress_t* from, msg_t* message) {
  if (message->size >= 4 && message->data[0] == 0xFF && message->data[1] == 0xFF && message->data[2] == 0xFF &&
      message->data[3] == 0xFF) {
    SV_ConnectionlessPacket(*from, message);
    return;
  }

  MSG_StartReadingRaw(message);
  MSG_ReadInt32(message);
  // The mask drops any sign extension, so 0xFFFE compares as 65534.
  const int yport = MSG_ReadInt16(message) & 0xFFFF;

  for (int i = 0; i < svs.clientCount; i++) {
    svclient_t* client = &svs.clients[i];
    // The port is left out of the address match because a translating router may change it; yport
    // tells apart clients that share an address.
    if (client->state == CS_FREE || !NET_CompareBaseAdr(*from, client->channel.remote) ||
        client->channel.yport != yport) {
      continue;
    }
    if (!SV_AcceptClientPacket(client, message)) {
      return;
    }
    // Only a packet the channel took may move the slot to a new port: a forged address
    // with a guessed yport must not redirect the client.
    if (client->channel.remote.port != from->port) {
      Com_Print("SV_PacketEvent: fixing up a translated port\n");
      client->channel.remote.port = from->port;
    }
    // A zombie's stamp is not renewed, so its slot still becomes free on time.
    if (client->state == CS_ZOMBIE) {
      return;
    }
    client->lastHeardTime = svs.time;
    SV_ReadClientMessage(client, message);
    return;
  }
  NET_SendOutOfBandText(SIDE_SERVER, *from, "disconnect");
}
