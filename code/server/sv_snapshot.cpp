// Messages to clients: the baselines of a spawn, the per-frame round of messages to the
// slots that are due one, and the queue of messages waiting behind unsent fragments.
// Building and writing snapshots belongs to the in-game traffic; until it lands a due slot
// is offered to SV_SendSnapshot, which sends nothing.
#include "common/memory/zone.h"
#include "server/sv_local.h"

void SV_BuildBaselines() {
  for (int number = 1; number < sv.gameEntityCount; number++) {
    gentityhead_t* entity = SV_GameEntityAt(number);
    if (!entity->isLinked) {
      continue;
    }
    entity->sharedState.entityNum = number;
    sv.serverEntities[number].baseline = entity->sharedState;
  }
}

void SV_SendSnapshot(svclient_t*) {}

void SV_SendAllClientMessages() {
  for (int i = 0; i < svs.clientCount; i++) {
    svclient_t* client = &svs.clients[i];
    if (client->state == CS_FREE || svs.time < client->nextSendTime) {
      continue;
    }
    SV_SendSnapshot(client);
  }
}

void SV_FreeSendQueue(svclient_t* client) {
  while (svqueuedmessage_t* entry = client->sendQueueHead) {
    client->sendQueueHead = entry->next;
    Z_Free(entry);
  }
  client->sendQueueTail = nullptr;
}
