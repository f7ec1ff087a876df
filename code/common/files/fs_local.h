// What the filesystem's own files share: the handle table, the search list with its
// folders and paks, the pure-server state and the helpers between them. Nothing outside
// the fs_*.cpp files includes it.
#pragma once

#include <cstdio>

#include "common/files/files.h"
#include "common/files/unzip.h"

struct cvarrec_t;

constexpr int FS_MAX_HANDLES = 64;
constexpr int FS_NAME_SIZE = 256;
constexpr int FS_MAX_SERVER_PAKS = 4096;
constexpr int FS_MAX_HASH_SIZE = 2048;
constexpr int FS_MAX_LISTED = 4095;
constexpr int FS_PROTOCOL_VERSION = 68;
#define FS_EXPANSION_GAME "expansion"

struct fspak_t;

struct fsslot_t {
  FILE* file;         // a plain file
  zipreader_t* zip;   // a pk3 member: its pak's reader, or its own
  int ownsZip;        // the reader (and its stream) belongs to this handle
  int flushEachWrite;
  int32_t openOffset;
  int32_t openLength;
  int32_t memberPos;  // the member's directory position, to restart it
  int inPak;
  int streaming;
  char fileName[FS_NAME_SIZE];
  fspak_t* sharedPak;  // the pak whose own reader this handle is using
  int owner;           // fsowner_t
  int quietWrites;     // failed writes are kept in writeError instead of printed
  int writeError;      // errno of the first failed write, 0 while none has failed
};

struct fsfolder_t {
  char basePath[FS_NAME_SIZE];
  char gameFolder[FS_NAME_SIZE];
};

struct fspakentry_t {
  char* name;  // lower case, in the pak's names area
  int32_t dirPos;
  fspakentry_t* next;
  int32_t hash;  // FS_RawNameHash of the name: most entries of a bucket differ in it
};

struct fspak_t {
  char pakPath[FS_NAME_SIZE];
  char pakName[FS_NAME_SIZE];
  char pakFolder[FS_NAME_SIZE];
  zipreader_t* zip;
  int32_t checksum;
  int32_t pureChecksum;
  int32_t memberCount;
  int32_t refFlags;
  int32_t hashSize;
  fspakentry_t** hashTable;  // in the same allocation, after the record
  fspakentry_t* entries;     // directory order, followed by the names
  int32_t entryCount;        // members with a usable name
  fshandle_t readerUser;     // the handle reading a member through zip, 0 when idle
};

struct fsmount_t {
  fsmount_t* next;
  fspak_t* pak;
  fsfolder_t* folder;
};

extern fsslot_t fs_slots[FS_MAX_HANDLES];
extern fsmount_t* fs_searchList;  // changes to it call FS_SearchListChanged
extern char fs_currentGame[FS_NAME_SIZE];
extern int fs_memberTotal;
extern int32_t fs_checksumFeed;
extern int32_t fs_fakeChecksum;
extern int fs_serverPakCount;
extern int32_t fs_serverPaks[FS_MAX_SERVER_PAKS];

extern cvarrec_t* fs_debug;
extern cvarrec_t* fs_basepath;
extern cvarrec_t* fs_basegame;
extern cvarrec_t* fs_homepath;
extern cvarrec_t* fs_gamedir;

// Raises "Filesystem call made without initialization" when the search list is empty.
void FS_CheckRunning();
bool FS_DebugOn();
// Builds base/game/name like FS_MakeOSPath into out; false when it does not fit.
bool FS_BuildOSPath(char* out, int size, const char* base, const char* game, const char* name);
// The same with the name in the game folder's place: a path under a root.
bool FS_BuildRootPath(char* out, int size, const char* base, const char* name);
// Names holding ".." or "::" never reach the disk.
bool FS_HasUnsafePath(const char* name);
bool FS_EndsWithNoCase(const char* text, const char* suffix);
void FS_ClearOutput();

// The index of every pak member over the search list (fs_index.cpp). Whatever changes the
// list (a mount, the unmount, a reorder) calls FS_SearchListChanged, and the next lookup
// rebuilds it.
struct fsindexmember_t {
  fspak_t* pak;
  const fspakentry_t* entry;
  int32_t rawHash;   // the entry's name hash, kept here for the look-up
  int32_t position;  // the pak's place in the search list, from 0 at the head
  int32_t next;      // the same name in a later pak, -1 for none
  int32_t previous;
};
struct fsindexfolder_t {
  int32_t position;
  const fsfolder_t* folder;
};
void FS_SearchListChanged();
void FS_ReleaseIndex();

// A name made ready for a lookup in one pass (fs_namekey.cpp): its canonical form (letters
// lower-cased, '\\' and ':' as '/'; FS_NAME_KEY_ZEROS zeros after it), its length (-1 when
// it is too long to be a member's name), FS_RawNameHash of the name, the index's hash of the
// form, and FS_HasUnsafePath of the name.
constexpr int FS_NAME_KEY_ZEROS = 48;
constexpr int FS_NAME_KEY_ROOM = FS_NAME_SIZE + FS_NAME_KEY_ZEROS;
struct fsnamekey_t {
  alignas(16) char form[FS_NAME_KEY_ROOM];
  int32_t length;
  int32_t rawHash;
  uint32_t formHash;
  bool unsafe;
};
void FS_MakeNameKey(const char* name, fsnamekey_t* key);

// The first member in search order that a pak's own table would find for the name (or
// null), and the next one after a member.
const fsindexmember_t* FS_IndexFirst(const fsnamekey_t* key);
const fsindexmember_t* FS_IndexNext(const fsindexmember_t* member);
// The search-list place of FS_IndexFirst's member, or -1 for none: all that an existence
// check needs, found without reading the member.
int32_t FS_IndexFirstPosition(const fsnamekey_t* key);
// The folders of the search list, in order, with their places.
const fsindexfolder_t* FS_IndexFolders(int* count);

// Whether the directory listing of a folder may hold the file that osPath names (fs_listing.cpp):
// false only when it certainly does not. The first rootLength bytes of osPath are the folder.
// The search list's changes forget the listings, as do new entries that the kernel reports.
bool FS_FolderMayHold(const char* osPath, size_t rootLength);
void FS_ForgetListings();

// The member-name hash before it is cut to a table size.
int32_t FS_RawNameHash(const char* name);
// The same a character at a time, for a pass that does more with each: every character
// before the first '.', case folded ("C" locale, which the engine never leaves) and with
// '\\' as '/', weighed by its place; then the end folds the sum.
inline uint32_t FS_RawNameHashStep(uint32_t sum, unsigned char c, uint32_t place) {
  if (c >= 'A' && c <= 'Z') {
    c = static_cast<unsigned char>(c + ('a' - 'A'));
  }
  if (c == '\\') {
    c = '/';
  }
  return sum + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)) * static_cast<int32_t>(place + 119));
}
inline int32_t FS_RawNameHashEnd(uint32_t sum) {
  const auto s = static_cast<int32_t>(sum);
  return s ^ (s >> 10) ^ (s >> 20);
}
fspakentry_t* FS_FindInPak(const fspak_t* pak, const char* name, int32_t rawHash);
fspak_t* FS_OpenPak(const char* osPath, const char* fileName);
void FS_FreePak(fspak_t* pak);
int FS_PakAllowed(const fspak_t* pak);

// Closes the handles that would outlive what an unmount frees.
void FS_CloseHandlesForUnmount();
// Closes every open handle, plain files included (a reset for tests).
void FS_CloseEveryHandle();
void FS_RegisterCommands();
void FS_RemoveCommands();
void FS_PrintSearchPath();
