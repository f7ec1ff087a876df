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
// alike.
inline unsigned char Canonical(unsigned char c) {
  if (c >= 'A' && c <= 'Z') {
    return static_cast<unsigned char>(c - 'A' + 'a');
  }
  return c == '\\' || c == ':' ? '/' : c;
}

uint32_t CanonicalHash(const char* name) {
  uint32_t h = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++) {
    h = (h ^ Canonical(*p)) * 16777619u;
  }
  return h ^ (h >> 15);
}

bool SameCanonical(const char* a, const char* b) {
  for (;; a++, b++) {
    const unsigned char ca = Canonical(static_cast<unsigned char>(*a));
    if (ca != Canonical(static_cast<unsigned char>(*b))) {
      return false;
    }
    if (!ca) {
      return true;
    }
  }
}

struct indexname_t {
  const char* name;  // a member's name, as its pak holds it
  uint32_t hash;
  int32_t first;  // its first member in search order
  int32_t last;
};

struct fsindex_t {
  bool stale = true;
  const fsmount_t* head = nullptr;  // the list it was built for
  fsindexmember_t* members = nullptr;
  int32_t memberCount = 0;
  indexname_t* names = nullptr;
  int32_t nameCount = 0;
  uint32_t* slots = nullptr;  // name number + 1, 0 for none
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

int32_t FindName(const char* name, uint32_t hash) {
  for (uint32_t i = hash & fs_index.slotMask;; i = (i + 1) & fs_index.slotMask) {
    const uint32_t slot = fs_index.slots[i];
    if (!slot) {
      return -1;
    }
    const indexname_t& n = fs_index.names[slot - 1];
    if (n.hash == hash && SameCanonical(n.name, name)) {
      return static_cast<int32_t>(slot - 1);
    }
  }
}

int32_t AddName(const char* name, uint32_t hash) {
  uint32_t i = hash & fs_index.slotMask;
  for (;; i = (i + 1) & fs_index.slotMask) {
    const uint32_t slot = fs_index.slots[i];
    if (!slot) {
      break;
    }
    const indexname_t& n = fs_index.names[slot - 1];
    if (n.hash == hash && SameCanonical(n.name, name)) {
      return static_cast<int32_t>(slot - 1);
    }
  }
  const int32_t number = fs_index.nameCount++;
  fs_index.names[number] = {name, hash, -1, -1};
  fs_index.slots[i] = static_cast<uint32_t>(number) + 1;
  return number;
}

void Build() {
  Release();
  int32_t entries = 0;
  int32_t folders = 0;
  for (const fsmount_t* m = fs_searchList; m; m = m->next) {
    if (m->pak) {
      entries += m->pak->entryCount;
    } else {
      folders++;
    }
  }
  uint32_t slotCount = 16;
  while (slotCount < static_cast<uint32_t>(entries) * 2) {
    slotCount <<= 1;
  }
  fs_index.members = static_cast<fsindexmember_t*>(Allocate(sizeof(fsindexmember_t) * static_cast<size_t>(entries)));
  fs_index.names = static_cast<indexname_t*>(Allocate(sizeof(indexname_t) * static_cast<size_t>(entries)));
  fs_index.slots = static_cast<uint32_t*>(calloc(slotCount, sizeof(uint32_t)));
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
      const uint32_t hash = CanonicalHash(entry->name);
      indexname_t& name = fs_index.names[AddName(entry->name, hash)];
      bool replaced = false;
      for (int32_t k = name.last; k >= 0 && fs_index.members[k].pak == pak; k = fs_index.members[k].previous) {
        if (fs_index.members[k].entry->hash == entry->hash) {
          fs_index.members[k].entry = entry;
          replaced = true;
          break;
        }
      }
      if (replaced) {
        continue;
      }
      const int32_t number = fs_index.memberCount++;
      fs_index.members[number] = {pak, entry, position, -1, name.last};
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

void FS_SearchListChanged() { fs_index.stale = true; }

void FS_ReleaseIndex() {
  Release();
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
  const int32_t found = FindName(name, CanonicalHash(name));
  if (found < 0) {
    return nullptr;
  }
  // A pak's table finds only members whose name hash is the name's own.
  const int32_t rawHash = FS_RawNameHash(name);
  for (int32_t k = fs_index.names[found].first; k >= 0; k = fs_index.members[k].next) {
    if (fs_index.members[k].entry->hash == rawHash) {
      return &fs_index.members[k];
    }
  }
  return nullptr;
}

const fsindexmember_t* FS_IndexNext(const fsindexmember_t* member) {
  const int32_t rawHash = member->entry->hash;
  for (int32_t k = member->next; k >= 0; k = fs_index.members[k].next) {
    if (fs_index.members[k].entry->hash == rawHash) {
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
