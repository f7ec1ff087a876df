// The ban list: addresses and subnets refused a connection, with exceptions inside them,
// kept in memory and in "serverbans.dat", and the operator commands that edit it.
#include <cstdlib>
#include <cstring>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "common/memory/zone.h"
#include "common/print.h"
#include "server/sv_local.h"

namespace {

// Decides whether an address is refused, from an in-memory array of bans and exceptions that is
// mirrored in a text file. The operator commands change the array first and then the file: adding
// appends one line, deleting rewrites everything, and flushing leaves nothing listed. Rehashing
// goes the other way and rebuilds the array from the file through the parser. Lookups read the
// array alone, and a matching exception outweighs a ban.
constexpr const char* BAN_FILE = "serverbans.dat";

// Only the first banCount entries are valid. They stay packed and in order of insertion, which the
// numbers shown by the list command depend on.
banentry_t banList[MAX_BAN_ENTRIES];
int banCount;

bool IsInternet(const netaddress_t& address) {
  return address.addrType == ADDR_IPV4 || address.addrType == ADDR_IPV6;
}

// Anything that isn't IPv4 counts as 128 bits, so callers check IsInternet before they rely on the
// result.
int FullBits(const netaddress_t& address) { return address.addrType == ADDR_IPV4 ? 32 : 128; }

// A prefix length out of range becomes the full length, the narrowest match: /40 or /-1 on an IPv4
// address gives 32. Zero is in range and is kept, and it matches every address of that family.
int ClampBits(const netaddress_t& address, int bits) {
  const int full = FullBits(address);
  return bits < 0 || bits > full ? full : bits;
}

// Compares whole bytes first and then the leftover high bits. With 20 bits, bytes 0 and 1 must be
// equal and 4 bits of byte 2 remain to be checked.
bool PrefixMatches(const uint8_t* a, const uint8_t* b, int bits) {
  int i = 0;
  for (; bits >= 8; bits -= 8, i++) {
    if (a[i] != b[i]) {
      return false;
    }
  }
  if (bits) {
    // Selects the top bits of the byte: for 4 leftover bits, 15 shifted left by 4 is 0xF0. When
    // nothing is left over the byte isn't read, which keeps a full-length prefix inside the array.
    const int mask = ((1 << bits) - 1) << (8 - bits);
    return (a[i] & mask) == (b[i] & mask);
  }
  return true;
}

// Families must agree before bytes are compared, so an IPv4 ban has no effect on an IPv6 address.
// Any type but IPv4 is compared as IPv6; SV_AddressMatchesBanList filters out other types first.
bool EntryMatches(const banentry_t& entry, const netaddress_t& address) {
  if (entry.address.addrType != address.addrType) {
    return false;
  }
  if (address.addrType == ADDR_IPV4) {
    return PrefixMatches(entry.address.ipv4, address.ipv4, entry.subnetBits);
  }
  return PrefixMatches(entry.address.ipv6, address.ipv6, entry.subnetBits);
}

int ParseAnyFamily(const char* text, netaddress_t* out) { return NET_TextToAdr(text, out, ADDR_ANYFAMILY); }

// Writes the same "flag address bits" line that SV_ParseBanText reads. If the file can't be
// opened, the entry still holds in memory until the list is next reloaded.
void AppendBanLine(const banentry_t& entry) {
  const fshandle_t file = FS_FOpenFileAppend(BAN_FILE);
  if (!file) {
    return;
  }
  char line[128];
  Com_sprintf(line, sizeof(line), "%d %s %d\n", entry.isException, NET_AdrToText(entry.address), entry.subnetBits);
  FS_Write(line, static_cast<int>(strlen(line)), file);
  FS_CloseHandle(file);
}

// Rewrites the file from memory, as a deletion can't be expressed by appending.
void WriteBanFile() {
  const fshandle_t file = FS_FOpenFileWrite(BAN_FILE);
  if (!file) {
    return;
  }
  for (int i = 0; i < banCount; i++) {
    char line[128];
    Com_sprintf(line, sizeof(line), "%d %s %d\n", banList[i].isException, NET_AdrToText(banList[i].address),
                banList[i].subnetBits);
    FS_Write(line, static_cast<int>(strlen(line)), file);
  }
  FS_CloseHandle(file);
}

void RehashBansCommand() {
  // Cleared before the file is opened, so a missing or too short file leaves an empty list and not
  // the old one.
  banCount = 0;
  char path[MAX_YPATH];
  const char* game = Cvar_ReadString("fs_game");
  // This open takes a path that includes the game directory, with BASEGAME standing in for an
  // empty fs_game; the opens for writing pass the bare file name.
  Com_sprintf(path, sizeof(path), "%s/%s", game[0] ? game : BASEGAME, BAN_FILE);
  fshandle_t file = 0;
  const int length = FS_SV_FOpenFileRead(path, &file);
  if (!file) {
    return;
  }
  if (length < 2) {
    FS_CloseHandle(file);
    return;
  }
  // The buffer gets no terminating zero; the parser works from the length alone.
  char* text = static_cast<char*>(Z_Malloc(static_cast<size_t>(length)));
  const int read = FS_Read(text, length, file);
  FS_CloseHandle(file);
  // A failed read is passed on as length 0, which parses to no entries.
  banCount = SV_ParseBanText(text, read > 0 ? read : 0, banList, MAX_BAN_ENTRIES, ParseAnyFamily);
  Z_Free(text);
}

// Shared by both add commands: kind is 0 for a ban and 1 for an exception, and is stored as
// isException.
void AddBanEntry(int kind) {
  const int argc = Cmd_ArgumentCount();
  if (argc != 2 && argc != 3) {
    Com_Print("Usage: %s (ip[/subnet] | clientnum [subnet])\n", Cmd_Argument(0));
    return;
  }
  if (banCount >= MAX_BAN_ENTRIES) {
    Com_Print("Error: Maximum number of bans/exceptions exceeded.\n");
    return;
  }

  banentry_t entry = {};
  const char* bitsText = nullptr;
  const char* target = Cmd_Argument(1);
  char addressText[MAX_STRING_CHARS];
  if (strchr(target, '.') || strchr(target, ':')) {
    Y_strncpyz(addressText, target, sizeof(addressText));
    if (char* slash = strchr(addressText, '/')) {
      *slash = '\0';
      // Points into addressText, so that buffer has to outlive the conversion to a number further
      // down.
      bitsText = slash + 1;
    }
    if (!NET_TextToAdr(addressText, &entry.address, ADDR_ANYFAMILY)) {
      Com_Print("Error: Invalid address %s\n", addressText);
      return;
    }
  } else {
    // Only the client number form needs a running server, since it looks the address up in the
    // client's channel.
    if (!com_svRunning->valueInt) {
      Com_Print("Server is not running.\n");
      return;
    }
    const svclient_t* client = SV_PlayerBySlot();
    if (!client) {
      Com_Print("Error: Playernum %s does not exist.\n", Cmd_Argument(1));
      return;
    }
    entry.address = client->channel.remote;
    if (argc == 3) {
      bitsText = Cmd_Argument(2);
    }
  }

  // Also turns away clients without an IP address, such as bots, whose type is ADDR_BOT.
  if (!IsInternet(entry.address)) {
    Com_Print("Error: Can ban players connected via the internet only.\n");
    return;
  }
  // Without a prefix length the entry covers that single address.
  entry.subnetBits = bitsText ? ClampBits(entry.address, atoi(bitsText)) : FullBits(entry.address);
  entry.isException = kind;
  banList[banCount++] = entry;
  Com_Print("Added %s: %s/%d\n", kind ? "ban exception" : "ban", NET_AdrToText(entry.address), entry.subnetBits);
  AppendBanLine(entry);
}

// The number counts entries of one kind from 1, as the list command prints them. With a ban, an
// exception and a ban stored, deleting ban 2 removes array index 2.
void DeleteBanEntry(int kind) {
  if (Cmd_ArgumentCount() != 2) {
    Com_Print("Usage: %s <num>\n", Cmd_Argument(0));
    return;
  }
  const int number = atoi(Cmd_Argument(1));
  if (number < 0 || number > banCount) {
    return;
  }
  int seen = 0;
  for (int i = 0; i < banCount; i++) {
    // The order of the tests matters: seen goes up only for entries of the wanted kind.
    if (banList[i].isException != kind || ++seen != number) {
      continue;
    }
    // Closes the gap while keeping the order. With 5 entries and i = 1, the 3 after it move down;
    // for the last entry nothing moves. Later entries of the same kind go down by one in number.
    memmove(&banList[i], &banList[i + 1], static_cast<size_t>(banCount - i - 1) * sizeof(banentry_t));
    banCount--;
    WriteBanFile();
    return;
  }
  Com_Print("Error: No such entry #%d\n", number);
}

// Bans and exceptions are numbered separately, each from 1, to give the numbers the delete
// commands take.
void ListBansCommand() {
  int number = 0;
  for (int i = 0; i < banCount; i++) {
    if (!banList[i].isException) {
      Com_Print("Ban #%d: %s/%d\n", ++number, NET_AdrToText(banList[i].address), banList[i].subnetBits);
    }
  }
  number = 0;
  for (int i = 0; i < banCount; i++) {
    if (banList[i].isException) {
      Com_Print("Except #%d: %s/%d\n", ++number, NET_AdrToText(banList[i].address), banList[i].subnetBits);
    }
  }
}

void FlushBansCommand() {
  banCount = 0;
  // Opened for writing and closed with nothing written, so no entry remains for a later rehash.
  const fshandle_t file = FS_FOpenFileWrite(BAN_FILE);
  if (file) {
    FS_CloseHandle(file);
  }
}

}  // namespace

int SV_ParseBanText(const char* text, int length, banentry_t* entries, int maxEntries,
                    int (*parseAddress)(const char* text, netaddress_t* out)) {
  const char* end = text + length;
  const char* line = text;
  int count = 0;
  while (count < maxEntries && end - line >= 3) {
    const char* address = line + 2;
    const char* blank = static_cast<const char*>(memchr(address, ' ', static_cast<size_t>(end - address)));
    if (!blank || blank + 1 >= end) {
      break;
    }
    const char* bits = blank + 1;
    const char* newline = static_cast<const char*>(memchr(bits, '\n', static_cast<size_t>(end - bits)));
    // A last line without a newline is dropped.
    if (!newline) {
      break;
    }

    char addressText[MAX_STRING_CHARS];
    const size_t addressLength = static_cast<size_t>(blank - address);
    // Overlong fields are cut to fit their buffers, leaving room for the terminator.
    const size_t kept = addressLength < sizeof(addressText) - 1 ? addressLength : sizeof(addressText) - 1;
    memcpy(addressText, address, kept);
    addressText[kept] = '\0';
    char bitsText[32];
    const size_t bitsLength = static_cast<size_t>(newline - bits);
    const size_t bitsKept = bitsLength < sizeof(bitsText) - 1 ? bitsLength : sizeof(bitsText) - 1;
    memcpy(bitsText, bits, bitsKept);
    bitsText[bitsKept] = '\0';

    banentry_t& entry = entries[count];
    entry = banentry_t{};
    // Any flag character other than '0' makes an exception. The stored value is 0 or 1, so
    // DeleteBanEntry can compare it directly with kind.
    entry.isException = line[0] != '0';
    if (parseAddress(addressText, &entry.address)) {
      entry.subnetBits = IsInternet(entry.address) ? ClampBits(entry.address, atoi(bitsText)) : 0;
    } else {
      // The line still counts, but its address is unusable and matches nothing.
      entry.address = netaddress_t{};
      entry.address.addrType = ADDR_BAD;
    }
    count++;
    line = newline + 1;
  }
  return count;
}

// Kind 0 asks whether the address is banned, any other kind whether an exception covers it.
// Addresses that aren't IPv4 or IPv6 match nothing.
int SV_AddressMatchesBanList(netaddress_t address, int kind) {
  if (!IsInternet(address)) {
    return 0;
  }
  if (kind == 0) {
    for (int i = 0; i < banCount; i++) {
      if (banList[i].isException && EntryMatches(banList[i], address)) {
        return 0;
      }
    }
  }
  for (int i = 0; i < banCount; i++) {
    if ((banList[i].isException != 0) == (kind != 0) && EntryMatches(banList[i], address)) {
      return 1;
    }
  }
  return 0;
}

void SV_ResetBansForTests() { banCount = 0; }

// The lambdas bind the kind, as a command handler takes no arguments.
void SV_AddBanCommands() {
  Cmd_AddCommand("rehashbans", RehashBansCommand);
  Cmd_AddCommand("listbans", ListBansCommand);
  Cmd_AddCommand("banaddr", [] { AddBanEntry(0); });
  Cmd_AddCommand("exceptaddr", [] { AddBanEntry(1); });
  Cmd_AddCommand("bandel", [] { DeleteBanEntry(0); });
  Cmd_AddCommand("exceptdel", [] { DeleteBanEntry(1); });
  Cmd_AddCommand("flushbans", FlushBansCommand);
}
