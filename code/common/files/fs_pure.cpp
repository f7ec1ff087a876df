// Pure servers: the client's copy of the server's pak lists, the search order they impose,
// the lists of loaded and referenced paks, the client's pure answer, and the paks a
// client still has to download.
#include <cstdlib>
#include <cstring>

#include "common/files/fs_local.h"
#include "common/print.h"
#include "common/lib/text.h"
#include "common/memory/zone.h"

// Parses blank-separated checksum and name text into arrays, and walks fs_searchList to write such
// text back out. The loaded list fills fs_serverPaks: FS_PakAllowed filters lookups by it and
// FS_ApplyServerOrder rearranges the mounts to match, while a count of zero means no restriction.
// The referenced list is kept apart, as pairs that FS_ListMissingPaks checks against the mounted
// paks. The functions that return a list each write into a static buffer of their own, so a result
// lasts until the same function is called again.
int fs_serverPakCount;
int32_t fs_serverPaks[FS_MAX_SERVER_PAKS];

namespace {

constexpr int LIST_TEXT_SIZE = 8192;

// Entry i here and in referencedNames describe the same pak, valid for i below referencedCount.
// The names are zone copies owned by this array.
int32_t referencedChecksums[FS_MAX_SERVER_PAKS];
char* referencedNames[FS_MAX_SERVER_PAKS];
int referencedCount;
// Remembers that the mounts were put in a server's order, so that a later empty list knows a
// reload is needed.
bool searchReordered;

// The groups of the pure answer, in order: the client-game pak, the UI pak, general data.
const int kAnswerGroups[] = {PAKREF_CGAME, PAKREF_UI, PAKREF_GENERAL};

// Calls visit with each blank-separated token of the text, at most limit of them; the
// number visited. The lists are numbers and names, so no quoting applies.
template <class Visit>
int ForEachToken(const char* text, int limit, Visit&& visit) {
  int count = 0;
  while (text && *text && count < limit) {
    while (*text && static_cast<unsigned char>(*text) <= ' ') text++;
    if (!*text) break;
    const char* start = text;
    while (*text && static_cast<unsigned char>(*text) > ' ') text++;
    char token[FS_NAME_SIZE];
    // An overlong token is cut to the buffer, but text has already moved past all of it, so the
    // remainder is not taken for another token.
    const size_t length = static_cast<size_t>(text - start) < sizeof(token) ? static_cast<size_t>(text - start)
                                                                            : sizeof(token) - 1;
    memcpy(token, start, length);
    token[length] = '\0';
    visit(count++, token);
  }
  return count;
}

// The C library's atoi without its undefined overflow: the value wraps like a 32-bit word.
int32_t ParseChecksum(const char* token) { return static_cast<int32_t>(strtoll(token, nullptr, 10)); }

// A list text that takes whole items only: a list too long for the buffer ends early
// rather than ending in half a number.
struct listtext_t {
  char* text;
  int size;
  int length;
  void Start(char* buffer, int bufferSize) {
    text = buffer;
    size = bufferSize;
    length = 0;
    text[0] = '\0';
  }
  void Append(const char* item) {
    const int n = static_cast<int>(strlen(item));
    // Strictly less, to keep a byte for the terminator: with size 8 and length 5, an item of 2
    // characters fits and one of 3 is left out whole.
    if (length + n < size) {
      memcpy(text + length, item, static_cast<size_t>(n) + 1);
      length += n;
    }
  }
  void Number(int32_t value) {
    // The longest item, "-2147483648 ", takes 13 bytes with its terminator.
    char item[16];
    snprintf(item, sizeof(item), "%i ", value);
    Append(item);
  }
};

// A pak whose folder differs from BASEGAME within the first 6 characters, ignoring case, counts as
// referenced even if nothing was opened from it.
bool IsReferenced(const fspak_t* pak) { return pak->refFlags || Y_CompareNoCaseN(pak->pakFolder, BASEGAME, 6); }

// The buffer must hold LIST_TEXT_SIZE bytes; field picks which number of a pak is written. A blank
// follows each number, the last one included.
template <class Field>
const char* NumberList(char* buffer, Field&& field, bool referencedOnly) {
  listtext_t list;
  list.Start(buffer, LIST_TEXT_SIZE);
  for (const fsmount_t* m = fs_searchList; m; m = m->next) {
    if (m->pak && (!referencedOnly || IsReferenced(m->pak))) {
      list.Number(field(m->pak));
    }
  }
  return buffer;
}

// A download name is a game folder and a pak name, each one plain name; nothing else may
// reach the home path.
bool IsValidDownloadName(const char* name) {
  const char* slash = strchr(name, '/');
  // The length test has to come before the copy into folder below. Only the first slash splits the
  // name, so "mod/pak1" passes while "mod/a/b" fails, its second part not being plain.
  if (!slash || static_cast<size_t>(slash - name) >= FS_NAME_SIZE || FS_HasDotDotPath(name)) {
    return false;
  }
  char folder[FS_NAME_SIZE];
  memcpy(folder, name, static_cast<size_t>(slash - name));
  folder[slash - name] = '\0';
  return FS_IsPlainName(folder) && FS_IsPlainName(slash + 1);
}

bool ChecksumLoaded(int32_t checksum) {
  for (const fsmount_t* m = fs_searchList; m; m = m->next) {
    if (m->pak && m->pak->checksum == checksum) {
      return true;
    }
  }
  return false;
}

}  // namespace

int FS_PakAllowed(const fspak_t* pak) {
  if (fs_serverPakCount == 0) {
    return 1;
  }
  for (int i = 0; i < fs_serverPakCount; i++) {
    if (fs_serverPaks[i] == pak->checksum) {
      return 1;
    }
  }
  return 0;
}

void FS_SetServerLoadedList(const char* checksums, const char* /*names*/) {
  fs_serverPakCount = ForEachToken(checksums, FS_MAX_SERVER_PAKS,
                                   [](int i, const char* token) { fs_serverPaks[i] = ParseChecksum(token); });
  if (fs_serverPakCount > 0) {
    Com_DevPrint("Connected to a pure server.\n");
  } else if (searchReordered) {
    Com_DevPrint("FS search reorder is required\n");
    // Without a server list nothing is filtered any more, but the mounts would still stand in the
    // old server's order.
    FS_Reload(fs_checksumFeed);
  }
}

void FS_SetServerReferencedList(const char* checksums, const char* names) {
  const int checksumCount = ForEachToken(checksums, FS_MAX_SERVER_PAKS, [](int i, const char* token) {
    referencedChecksums[i] = ParseChecksum(token);
  });
  // Names are stored from index 0 without gaps, so the first null ends the old ones. They must be
  // freed before the new names overwrite the pointers.
  for (int i = 0; i < FS_MAX_SERVER_PAKS && referencedNames[i]; i++) {
    Z_Free(referencedNames[i]);
    referencedNames[i] = nullptr;
  }
  int nameCount = 0;
  if (names && names[0]) {
    nameCount = ForEachToken(names, checksumCount, [](int i, const char* token) { referencedNames[i] = Z_DupString(token); });
  }
  // Only complete pairs count: 3 checksums with 2 names give 2, and no names at all give 0.
  referencedCount = nameCount < checksumCount ? nameCount : checksumCount;
}

void FS_ApplyServerOrder() {
  searchReordered = false;
  if (fs_serverPakCount == 0) {
    return;
  }
  // insert is the link just after the paks already placed. Mounts A, folder, B, C with the server
  // list C, A become C, A, folder, B; a checksum that no mount has leaves insert where it is.
  fsmount_t** insert = &fs_searchList;
  for (int i = 0; i < fs_serverPakCount; i++) {
    // Starting at insert keeps placed paks out of the search, so a checksum listed twice cannot
    // move the same mount again.
    for (fsmount_t** p = insert; *p; p = &(*p)->next) {
      fsmount_t* m = *p;
      if (m->pak && m->pak->checksum == fs_serverPaks[i]) {
        *p = m->next;
        // Read after the unlinking above, since p may be insert itself; the mount then goes back
        // where it was.
        m->next = *insert;
        *insert = m;
        insert = &m->next;
        searchReordered = true;
        FS_SearchListChanged();
        break;
      }
    }
  }
}

const char* FS_LoadedChecksumList() {
  static char buffer[LIST_TEXT_SIZE];
  return NumberList(buffer, [](const fspak_t* pak) { return pak->checksum; }, false);
}

const char* FS_LoadedPureList() {
  static char buffer[LIST_TEXT_SIZE];
  return NumberList(buffer, [](const fspak_t* pak) { return pak->pureChecksum; }, false);
}

const char* FS_ReferencedChecksumList() {
  static char buffer[LIST_TEXT_SIZE];
  return NumberList(buffer, [](const fspak_t* pak) { return pak->checksum; }, true);
}

const char* FS_LoadedNameList() {
  static char buffer[LIST_TEXT_SIZE];
  listtext_t list;
  list.Start(buffer, LIST_TEXT_SIZE);
  for (const fsmount_t* m = fs_searchList; m; m = m->next) {
    if (m->pak) {
      if (list.length) list.Append(" ");
      list.Append(m->pak->pakName);
    }
  }
  return buffer;
}

const char* FS_ReferencedNameList() {
  static char buffer[LIST_TEXT_SIZE];
  listtext_t list;
  list.Start(buffer, LIST_TEXT_SIZE);
  for (const fsmount_t* m = fs_searchList; m; m = m->next) {
    if (m->pak && IsReferenced(m->pak)) {
      char item[FS_NAME_SIZE * 2 + 2];
      snprintf(item, sizeof(item), "%s%s/%s", list.length ? " " : "", m->pak->pakFolder, m->pak->pakName);
      list.Append(item);
    }
  }
  return buffer;
}

const char* FS_ReferencedPureList() {
  static char buffer[LIST_TEXT_SIZE];
  listtext_t list;
  list.Start(buffer, LIST_TEXT_SIZE);
  // Ends as the feed XORed with the general paks' pure checksums and their number: feed 5 with
  // checksums 3 and 6 gives 0, and XOR 2 for the count gives 2.
  int32_t value = fs_checksumFeed;
  int32_t n = 0;
  for (const int flag : kAnswerGroups) {
    if (flag == PAKREF_GENERAL) {
      list.Append("@ ");
    }
    for (const fsmount_t* m = fs_searchList; m; m = m->next) {
      if (!m->pak || !(m->pak->refFlags & flag)) {
        continue;
      }
      list.Number(m->pak->pureChecksum);
      if (flag != PAKREF_GENERAL) {
        // The two code groups answer with one pak each, the first in search order that carries the
        // flag.
        break;
      }
      value ^= m->pak->pureChecksum;
      n++;
    }
    if (fs_fakeChecksum) {
      list.Number(fs_fakeChecksum);
    }
  }
  list.Number(value ^ n);
  return buffer;
}

void FS_ClearReferenceFlags(int flags) {
  for (fsmount_t* m = fs_searchList; m; m = m->next) {
    if (m->pak) {
      // Zero clears every flag, otherwise just the given bits go: flags 2 turns 7 into 5.
      m->pak->refFlags &= flags ? ~flags : 0;
    }
  }
}

int FS_ListMissingPaks(char* buffer, int size, bool downloadForm) {
  // The buffer is left untouched here, so callers must look at the result before reading it.
  if (referencedCount == 0 || size <= 0) {
    return 0;
  }
  listtext_t list;
  list.Start(buffer, size);
  for (int i = 0; i < referencedCount; i++) {
    const char* name = referencedNames[i];
    if (FS_IsBasePak(name, BASEGAME) || FS_IsBasePak(name, FS_EXPANSION_GAME)) {
      continue;
    }
    if (!IsValidDownloadName(name)) {
      Com_Print("WARNING: Invalid download name %s\n", name);
      continue;
    }
    // Matched by checksum alone, so a pak mounted under another name is not missing.
    if (ChecksumLoaded(referencedChecksums[i])) {
      continue;
    }
    char pakFile[FS_NAME_SIZE + 8];
    snprintf(pakFile, sizeof(pakFile), "%s.pk3", name);
    const bool localExists = FS_HomeRootFileExists(pakFile);
    char entry[FS_NAME_SIZE * 3];
    if (downloadForm) {
      if (localExists) {
        // Each entry is the remote name, then the local one. When the local name is taken, the
        // checksum sets the new file apart: "mod/pak1" with 0x1a2b gives
        // "@mod/pak1.pk3@mod/pak1.00001a2b.pk3".
        snprintf(entry, sizeof(entry), "@%s@%s.%08x.pk3", pakFile, name, static_cast<uint32_t>(referencedChecksums[i]));
      } else {
        snprintf(entry, sizeof(entry), "@%s@%s", pakFile, pakFile);
      }
      // A pair that does not fit ends the list: the next request starts from it.
      if (list.length + static_cast<int>(strlen(entry)) >= size - 1) {
        break;
      }
      list.Append(entry);
    } else {
      snprintf(entry, sizeof(entry), "%s%s\n", pakFile, localExists ? " (local file exists with wrong checksum)" : "");
      list.Append(entry);
    }
  }
  return buffer[0] != '\0';
}
