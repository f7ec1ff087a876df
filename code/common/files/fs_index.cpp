// One index of every pak member over the whole search list, so that a lookup costs one hash
// however many paks are mounted and however many members they hold. It answers exactly what
// walking the list gives: for each name, the members that a pak's own table would find for
// it, in search order, with the list's folders placed among them. It is rebuilt on the first
// lookup after the search list changed. Its memory is the C library's, not the zone's, so the
// zone's figures stay what they were.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/error.h"
#include "common/files/fs_local.h"

namespace {

// Names compare as FS_PathsDiffer compares them: letters without case, and '\\', ':' and '/'
// alike. A name's canonical form spells that out, so that equal names are equal bytes.
inline unsigned char Canonical(unsigned char c) {
  if (c >= 'A' && c <= 'Z') {
    return static_cast<unsigned char>(c - 'A' + 'a');
  }
  return c == '\\' || c == ':' ? '/' : c;
}

// Copies the canonical form of name into out (room for FS_NAME_SIZE bytes and 8 of padding)
// and gives its length, or -1 when it is too long to be any member's name; and, in the same
// pass, the name's FS_RawNameHash when rawHash is not null.
int CanonicalForm(const char* name, char* out, int32_t* rawHash = nullptr) {
  uint32_t sum = 0;
  bool hashing = rawHash != nullptr;
  int n = 0;
  for (; name[n]; n++) {
    if (n == FS_NAME_SIZE - 1) {
      return -1;
    }
    const auto c = static_cast<unsigned char>(name[n]);
    hashing = hashing && c != '.';
    if (hashing) {
      sum = FS_RawNameHashStep(sum, c, static_cast<uint32_t>(n));
    }
    out[n] = static_cast<char>(Canonical(c));
  }
  memset(out + n, 0, 8);
  if (rawHash) {
    *rawHash = FS_RawNameHashEnd(sum);
  }
  return n;
}

// Eight bytes at a time; the padding after the name is zero.
uint32_t CanonicalHash(const char* form, int length) {
  uint64_t h = static_cast<uint64_t>(length) * 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < length; i += 8) {
    uint64_t word;
    memcpy(&word, form + i, sizeof(word));
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  return static_cast<uint32_t>(h ^ (h >> 29));
}

struct indexname_t {
  int32_t form;  // where its canonical form lies in the index's text
  int32_t length;
  int32_t first;  // its first member in search order
  int32_t last;
};

struct indexslot_t {
  uint32_t hash;
  uint32_t name;  // name number + 1, 0 for an empty slot
};

struct fsindex_t {
  bool stale = true;
  const fsmount_t* head = nullptr;  // the list it was built for
  fsindexmember_t* members = nullptr;
  int32_t memberCount = 0;
  indexname_t* names = nullptr;
  int32_t nameCount = 0;
  char* text = nullptr;  // the canonical forms, one after the other
  size_t textUsed = 0;
  indexslot_t* slots = nullptr;
  uint32_t slotMask = 0;
  fsindexfolder_t* folders = nullptr;
  int32_t folderCount = 0;
};

fsindex_t fs_index;

void* Allocate(size_t bytes) {
  void* p = malloc(bytes ? bytes : 1);
  if (!p) {
    Com_RaiseError(ERRC_FATAL, "FS_Index: out of memory for %zu bytes", bytes);
  }
  return p;
}

void Release() {
  free(fs_index.text);
  fs_index.text = nullptr;
  fs_index.textUsed = 0;
  free(fs_index.members);
  free(fs_index.names);
  free(fs_index.slots);
  free(fs_index.folders);
  fs_index.members = nullptr;
  fs_index.names = nullptr;
  fs_index.slots = nullptr;
  fs_index.folders = nullptr;
  fs_index.memberCount = fs_index.nameCount = fs_index.folderCount = 0;
  fs_index.slotMask = 0;
}

// The slot holding the name, or the empty slot where it would go.
uint32_t SlotOf(const char* form, int length, uint32_t hash) {
  for (uint32_t i = hash & fs_index.slotMask;; i = (i + 1) & fs_index.slotMask) {
    const indexslot_t& slot = fs_index.slots[i];
    if (!slot.name) {
      return i;
    }
    const indexname_t& n = fs_index.names[slot.name - 1];
    if (slot.hash == hash && n.length == length && !memcmp(fs_index.text + n.form, form, static_cast<size_t>(length))) {
      return i;
    }
  }
}

int32_t AddName(const char* form, int length, uint32_t hash) {
  indexslot_t& slot = fs_index.slots[SlotOf(form, length, hash)];
  if (!slot.name) {
    const int32_t number = fs_index.nameCount++;
    memcpy(fs_index.text + fs_index.textUsed, form, static_cast<size_t>(length));
    fs_index.names[number] = {static_cast<int32_t>(fs_index.textUsed), length, -1, -1};
    fs_index.textUsed += static_cast<size_t>(length);
    slot = {hash, static_cast<uint32_t>(number) + 1};
  }
  return static_cast<int32_t>(slot.name) - 1;
}

void Build() {
  Release();
  int32_t entries = 0;
  int32_t folders = 0;
  size_t textSize = 0;
  for (const fsmount_t* m = fs_searchList; m; m = m->next) {
    if (m->pak) {
      entries += m->pak->entryCount;
      for (int32_t e = 0; e < m->pak->entryCount; e++) {
        textSize += strlen(m->pak->entries[e].name);
      }
    } else {
      folders++;
    }
  }
  fs_index.text = static_cast<char*>(Allocate(textSize));
  uint32_t slotCount = 16;
  while (slotCount < static_cast<uint32_t>(entries) * 2) {
    slotCount <<= 1;
  }
  fs_index.members = static_cast<fsindexmember_t*>(Allocate(sizeof(fsindexmember_t) * static_cast<size_t>(entries)));
  fs_index.names = static_cast<indexname_t*>(Allocate(sizeof(indexname_t) * static_cast<size_t>(entries)));
  fs_index.slots = static_cast<indexslot_t*>(calloc(slotCount, sizeof(indexslot_t)));
  if (!fs_index.slots) {
    Com_RaiseError(ERRC_FATAL, "FS_Index: out of memory for %u slots", slotCount);
  }
  fs_index.slotMask = slotCount - 1;
  fs_index.folders = static_cast<fsindexfolder_t*>(Allocate(sizeof(fsindexfolder_t) * static_cast<size_t>(folders)));

  int32_t position = 0;
  for (const fsmount_t* m = fs_searchList; m; m = m->next, position++) {
    if (!m->pak) {
      fs_index.folders[fs_index.folderCount++] = {position, m->folder};
      continue;
    }
    fspak_t* pak = m->pak;
    // In directory order; a later member whose name and name hash equal an earlier one's
    // in the same pak stands in front of it in the pak's table, so it is the one found.
    for (int32_t e = 0; e < pak->entryCount; e++) {
      const fspakentry_t* entry = &pak->entries[e];
      char form[FS_NAME_SIZE + 8];
      const int length = CanonicalForm(entry->name, form);
      if (length < 0) {
        continue;  // no member name this long is in a pak's table
      }
      indexname_t& name = fs_index.names[AddName(form, length, CanonicalHash(form, length))];
      bool replaced = false;
      for (int32_t k = name.last; k >= 0 && fs_index.members[k].pak == pak; k = fs_index.members[k].previous) {
        if (fs_index.members[k].rawHash == entry->hash) {
          fs_index.members[k].entry = entry;
          replaced = true;
          break;
        }
      }
      if (replaced) {
        continue;
      }
      const int32_t number = fs_index.memberCount++;
      fs_index.members[number] = {pak, entry, entry->hash, position, -1, name.last};
      if (name.last >= 0) {
        fs_index.members[name.last].next = number;
      } else {
        name.first = number;
      }
      name.last = number;
    }
  }
  fs_index.head = fs_searchList;
  fs_index.stale = false;
}

}  // namespace

void FS_SearchListChanged() {
  fs_index.stale = true;
  FS_ForgetListings();
}

void FS_ReleaseIndex() {
  Release();
  FS_ForgetListings();
  fs_index.stale = true;
  fs_index.head = nullptr;
}

const fsindexmember_t* FS_IndexFirst(const char* name) {
  if (fs_index.stale || fs_index.head != fs_searchList) {
    Build();
  }
  if (!fs_index.nameCount) {
    return nullptr;
  }
  char form[FS_NAME_SIZE + 8];
  int32_t rawHash;
  const int length = CanonicalForm(name, form, &rawHash);
  if (length < 0) {
    return nullptr;
  }
  const int32_t found =
      static_cast<int32_t>(fs_index.slots[SlotOf(form, length, CanonicalHash(form, length))].name) - 1;
  if (found < 0) {
    return nullptr;
  }
  // A pak's table finds only members whose name hash is the name's own.
  for (int32_t k = fs_index.names[found].first; k >= 0; k = fs_index.members[k].next) {
    if (fs_index.members[k].rawHash == rawHash) {
      return &fs_index.members[k];
    }
  }
  return nullptr;
}

const fsindexmember_t* FS_IndexNext(const fsindexmember_t* member) {
  for (int32_t k = member->next; k >= 0; k = fs_index.members[k].next) {
    if (fs_index.members[k].rawHash == member->rawHash) {
      return &fs_index.members[k];
    }
  }
  return nullptr;
}

const fsindexfolder_t* FS_IndexFolders(int* count) {
  if (fs_index.stale || fs_index.head != fs_searchList) {
    Build();
  }
  *count = fs_index.folderCount;
  return fs_index.folders;
}
