// nettool: a harness around the engine's network layer for tests with outside peers. It
// brings up memory, cvars and commands, applies "+set" lines from its command line, opens
// the sockets (with the SOCKS relay when configured), and then runs the other command-line
// lines and every line read from standard input as console commands while it drains the
// sockets and the loopback queues the way the event loop does.
//
// Commands: oob <address> <text>, oobsize <address> <length>, raw <address> <hex>,
// pattern <address> <length>, mcast <port> <text>, side client|server (the side that sends),
// echo_oob 0|1 (answer out-of-band texts with "echo <text>"), join, leave, showip,
// adr <text>, chanopen client|server <address> [yport], chansend <length> [seed],
// sync <token>, quit; and every engine command and cvar.
//
// It reports on standard output, one line each:
//   bound v4 <port> v6 <port> buffer <size>   the ports the sockets took (0: not open)
//   recv <from> <length> <hex>                every datagram received
//   chan <sequence> <dropped> <length> <hex>  a whole message the channel accepted
//   adr <result> <type> <text> <text with port> lan <0|1>
//   sync <token>                              the answer to "sync <token>"
// The engine's own messages go to standard error as usual.
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/events.h"
#include "common/net/net.h"
#include "common/net/netchan.h"
#include "common/print.h"
#include "support/services.h"
#include "sys/sys.h"

namespace {

bool quitRequested;
bool echoOutOfBand = true;
netside_t sendSide = SIDE_SERVER;
netchannel_t channel;
bool channelOpen;
uint8_t receiveBuffer[NET_MAX_DATAGRAM];

void Report(const char* format, ...) PRINTF_LIKE(1, 2);
void Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stdout, format, args);
  va_end(args);
  fflush(stdout);
}

std::string Hex(const uint8_t* data, int length) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (int i = 0; i < length; i++) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text.empty() ? "-" : text;
}

bool FromHex(const char* text, std::string* out) {
  const size_t length = strlen(text);
  if (length % 2) {
    return false;
  }
  for (size_t i = 0; i < length; i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char* end;
    const long value = strtol(pair, &end, 16);
    if (*end) {
      return false;
    }
    out->push_back(static_cast<char>(value));
  }
  return true;
}

bool ParseAddress(const char* text, netaddress_t* out) {
  if (!NET_TextToAdr(text, out, ADDR_ANYFAMILY)) {
    Com_Print("nettool: bad address %s\n", text);
    return false;
  }
  return true;
}

// oob <address> <text...>: an out-of-band text from the current side.
void OutOfBandCommand() {
  netaddress_t to;
  if (Cmd_ArgumentCount() < 3 || !ParseAddress(Cmd_Argument(1), &to)) {
    return;
  }
  NET_SendOutOfBandText(sendSide, to, "%s", Cmd_JoinArgumentsFrom(2));
}

// oobsize <address> <length>: an out-of-band text of that many 'x' characters.
void OutOfBandSizeCommand() {
  netaddress_t to;
  if (Cmd_ArgumentCount() < 3 || !ParseAddress(Cmd_Argument(1), &to)) {
    return;
  }
  std::string text(atoi(Cmd_Argument(2)), 'x');
  NET_SendOutOfBandText(sendSide, to, "%s", text.c_str());
}

// raw <address> <hex>: any bytes, through the dispatch step.
void RawCommand() {
  netaddress_t to;
  std::string bytes;
  if (Cmd_ArgumentCount() < 3 || !ParseAddress(Cmd_Argument(1), &to)) {
    return;
  }
  if (!FromHex(Cmd_Argument(2), &bytes)) {
    Com_Print("nettool: bad hex\n");
    return;
  }
  NET_DispatchPacket(sendSide, static_cast<int>(bytes.size()), bytes.data(), to);
}

// pattern <address> <length>: that many bytes (i * 7 + 3) & 255 through the dispatch step.
void PatternCommand() {
  netaddress_t to;
  if (Cmd_ArgumentCount() < 3 || !ParseAddress(Cmd_Argument(1), &to)) {
    return;
  }
  std::string bytes(atoi(Cmd_Argument(2)), '\0');
  for (size_t i = 0; i < bytes.size(); i++) {
    bytes[i] = static_cast<char>((i * 7 + 3) & 255);
  }
  NET_DispatchPacket(sendSide, static_cast<int>(bytes.size()), bytes.data(), to);
}

// chanopen <client|server> <address> [yport]: opens the channel to a peer.
void ChannelOpenCommand() {
  netaddress_t remote;
  if (Cmd_ArgumentCount() < 3 || !ParseAddress(Cmd_Argument(2), &remote)) {
    return;
  }
  const netside_t side = !strcmp(Cmd_Argument(1), "client") ? SIDE_CLIENT : SIDE_SERVER;
  Netchan_Open(side, &channel, remote, atoi(Cmd_Argument(3)));
  channelOpen = true;
}

// chansend <length> [seed]: a message of bytes (i * 7 + seed) & 255, all its fragments.
void ChannelSendCommand() {
  if (!channelOpen) {
    Com_Print("nettool: no channel\n");
    return;
  }
  std::string bytes(atoi(Cmd_Argument(1)), '\0');
  const int seed = atoi(Cmd_Argument(2));
  for (size_t i = 0; i < bytes.size(); i++) {
    bytes[i] = static_cast<char>((i * 7 + seed) & 255);
  }
  Netchan_Transmit(&channel, static_cast<int>(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data()));
  while (channel.hasUnsentFragments) {
    Netchan_TransmitNextFragment(&channel);
  }
}

// mcast <port> <text...>: an out-of-band text to the multicast group.
void MulticastCommand() {
  if (Cmd_ArgumentCount() < 3) {
    return;
  }
  netaddress_t to;
  memset(&to, 0, sizeof(to));
  to.addrType = ADDR_MCAST6;
  to.port = htons(static_cast<uint16_t>(atoi(Cmd_Argument(1))));
  NET_SendOutOfBandText(sendSide, to, "%s", Cmd_JoinArgumentsFrom(2));
}

void SideCommand() { sendSide = !strcmp(Cmd_Argument(1), "client") ? SIDE_CLIENT : SIDE_SERVER; }
void EchoCommand() { echoOutOfBand = atoi(Cmd_Argument(1)) != 0; }
void JoinCommand() { NET_JoinMulticast6(); }
void LeaveCommand() { NET_LeaveMulticastGroup(); }
void ShowIpCommand() { NET_PrintLocalAddresses(); }
void SyncCommand() { Report("sync %s\n", Cmd_Argument(1)); }
void QuitCommand() { quitRequested = true; }

// adr <text>: how the address layer reads a text.
void AddressCommand() {
  netaddress_t address;
  const int result = NET_TextToAdr(Cmd_Argument(1), &address, ADDR_ANYFAMILY);
  Report("adr %d %d %s %s lan %d\n", result, address.addrType, NET_AdrToText(address), NET_AdrToTextWithPort(address),
         NET_AdrIsLan(address) ? 1 : 0);
}

void HandleDatagram(const netaddress_t& from, msg_t* msg) {
  Report("recv %s %d %s\n", NET_AdrToTextWithPort(from), msg->size, Hex(msg->data, msg->size).c_str());
  const bool outOfBand = msg->size >= 4 && !memcmp(msg->data, "\xff\xff\xff\xff", 4);
  if (outOfBand) {
    std::string text(reinterpret_cast<char*>(msg->data) + 4, msg->size - 4);
    // Echoes are not echoed again: a datagram looped back by multicast would bounce forever.
    if (echoOutOfBand && text.compare(0, 5, "echo ") != 0) {
      NET_SendOutOfBandText(sendSide, from, "echo %s", text.c_str());
    }
    return;
  }
  if (channelOpen && NET_CompareBaseAdr(from, channel.remote) && Netchan_AcceptPacket(&channel, msg)) {
    Report("chan %d %d %d %s\n", channel.inSequence, channel.droppedCount, msg->size - msg->readPos,
           Hex(msg->data + msg->readPos, msg->size - msg->readPos).c_str());
  }
}

// Like the event loop: a poll buffer of PACKET_BUFFER_SIZE, and then the room a whole
// reassembled message needs.
void DrainSockets() {
  msg_t msg;
  memset(&msg, 0, sizeof(msg));
  msg.data = receiveBuffer;
  netaddress_t from;
  for (int i = 0; i < MAX_EVENTS_PER_LOOP; i++) {
    msg.maxsize = PACKET_BUFFER_SIZE;
    if (!NET_GetPacket(&from, &msg)) {
      break;
    }
    msg.maxsize = sizeof(receiveBuffer);
    HandleDatagram(from, &msg);
  }
  msg.maxsize = sizeof(receiveBuffer);
  for (netside_t side : {SIDE_CLIENT, SIDE_SERVER}) {
    for (int i = 0; i < MAX_EVENTS_PER_LOOP && NET_ReadLoopback(side, &from, &msg); i++) {
      HandleDatagram(from, &msg);
    }
  }
}

void ReadStandardInput() {
  static std::string pending;
  pollfd watched = {STDIN_FILENO, POLLIN, 0};
  if (poll(&watched, 1, 1) <= 0) {
    return;
  }
  char chunk[4096];
  const ssize_t got = read(STDIN_FILENO, chunk, sizeof(chunk));
  if (got <= 0) {
    quitRequested = true;
    return;
  }
  pending.append(chunk, got);
  size_t end;
  while ((end = pending.find('\n')) != std::string::npos) {
    const std::string line = pending.substr(0, end + 1);
    pending.erase(0, end + 1);
    Cbuf_AddText(line.c_str());
  }
}

void RegisterCommands() {
  Cmd_AddCommand("oob", OutOfBandCommand);
  Cmd_AddCommand("oobsize", OutOfBandSizeCommand);
  Cmd_AddCommand("raw", RawCommand);
  Cmd_AddCommand("pattern", PatternCommand);
  Cmd_AddCommand("chanopen", ChannelOpenCommand);
  Cmd_AddCommand("chansend", ChannelSendCommand);
  Cmd_AddCommand("mcast", MulticastCommand);
  Cmd_AddCommand("side", SideCommand);
  Cmd_AddCommand("echo_oob", EchoCommand);
  Cmd_AddCommand("join", JoinCommand);
  Cmd_AddCommand("leave", LeaveCommand);
  Cmd_AddCommand("showip", ShowIpCommand);
  Cmd_AddCommand("sync", SyncCommand);
  Cmd_AddCommand("adr", AddressCommand);
  Cmd_AddCommand("quit", QuitCommand);
}

void Run() {
  for (;;) {
    // A command that raises a drop error (a message too long for the channel) is reported
    // and the tool goes on.
    Com_WithRecoveryPoint(Cbuf_ExecutePending);
    if (quitRequested) {
      return;
    }
    ReadStandardInput();
    NET_SendDuePackets();
    DrainSockets();
  }
}

}  // namespace

int main(int argc, char** argv) {
  char commandLine[MAX_STRING_CHARS];
  Sys_JoinArguments(argc, argv, commandLine, sizeof(commandLine));

  test::StartCoreServices();
  Com_SplitStartupLine(commandLine);
  Com_ApplyStartupSets(nullptr);
  com_dedicated = Cvar_Get("dedicated", "1", 0);
  com_clPacketdelay = Cvar_Get("cl_packetdelay", "0", 0);
  com_svPacketdelay = Cvar_Get("sv_packetdelay", "0", 0);
  Netchan_RegisterCvars(0x1234);
  RegisterCommands();

  const bool ok = Com_WithRecoveryPoint([] {
    NET_Startup();
    Report("bound v4 %d v6 %d buffer %d\n", NET_LocalPort(ADDR_IPV4), NET_LocalPort(ADDR_IPV6), PACKET_BUFFER_SIZE);
    for (int i = 0; i < Com_StartupLineCount(); i++) {
      const char* line = Com_StartupLine(i);
      if (line[0] && strncmp(line, "set", 3) != 0) {
        Cbuf_AddText(line);
        Cbuf_AddText("\n");
      }
    }
    Run();
  });
  NET_Shutdown();
  return ok ? 0 : 1;
}
