// What the rest of the engine calls in the server.
#pragma once

#include "common/shared.h"

struct netaddress_t;
struct msg_t;

void SV_InitServer();
void SV_ShutdownServer(const char* reason);
void SV_RunServerFrame(int msec);
void SV_PacketEvent(const netaddress_t* from, msg_t* message);
void SV_ShutdownGameVM();
// The game module's turn at a console command; false when not taken.
bool SV_TryGameCommand();
