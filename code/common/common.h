// The common cvars and frame clocks, the command line's startup lines and frame time
// scaling: what the start-up and the frame (common/frame) share with the core services.
#pragma once

#include "common/shared.h"

struct cvarrec_t;

// The common cvars (null until start-up registers them).
extern cvarrec_t* com_dedicated;
extern cvarrec_t* com_altivec;
extern cvarrec_t* com_maxfps;
extern cvarrec_t* com_blood;
extern cvarrec_t* com_developer;
extern cvarrec_t* com_logfile;
extern cvarrec_t* com_timescale;
extern cvarrec_t* com_fixedtime;
extern cvarrec_t* com_showtrace;
extern cvarrec_t* com_dropsim;
extern cvarrec_t* com_speeds;
extern cvarrec_t* com_timedemo;
extern cvarrec_t* com_cameraMode;
extern cvarrec_t* com_clPaused;
extern cvarrec_t* com_svPaused;
extern cvarrec_t* com_clPacketdelay;
extern cvarrec_t* com_svPacketdelay;
extern cvarrec_t* com_svRunning;
extern cvarrec_t* com_clRunning;
extern cvarrec_t* com_buildScript;
extern cvarrec_t* com_ansiColor;
extern cvarrec_t* com_unfocused;
extern cvarrec_t* com_minimized;
extern cvarrec_t* com_standalone;
extern cvarrec_t* com_introplayed;
extern cvarrec_t* com_version;

extern int com_frameStartTime;
extern int com_frameRealMsec;
extern int com_frameCounter;
extern int com_gameModuleMsec;
extern int com_rendererFrontMsec;
extern int com_rendererBackMsec;
extern bool com_startupComplete;

// Command-line lines: at most 32, split at '+' outside quotes and at line breaks.
constexpr int MAX_STARTUP_LINES = 32;
void Com_SplitStartupLine(char* text);
int Com_StartupLineCount();
const char* Com_StartupLine(int i);
bool Com_SkipUserConfig();
void Com_ApplyStartupSets(const char* name);
bool Com_QueueStartupLines();

int Com_ScaleFrameMsec(int msec);
int Com_MinimumFrameMsec();

void Com_SaveConfigFile(const char* path);
void Com_SaveConfigIfDirty();
// At start-up, before the player's config runs: when it is there but cannot be read, the
// automatic saves leave it alone for the whole run.
void Com_KeepUnreadableConfig();
// The config writer's retry and protection state, for Com_ResetForTests.
void Com_ResetConfigForTests();
void Com_WriteConfigCommand();

void Com_VerifyAltivec();
// For tests: forgets the common cvars and the startup lines, as before start-up.
void Com_ResetForTests();
void Com_CloseLogAndJournal();
