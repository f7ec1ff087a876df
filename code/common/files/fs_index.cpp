// One index of every pak member over the whole search list, so that a lookup costs one hash
// however many paks are mounted and however many members they hold. It answers exactly what
// walking the list gives: for each name, the members that a pak's own table would find for
// it, in search order, with the list's folders placed among them. It is rebuilt on the first
// lookup after the search list changed. Its memory is the C library's, not the zone's, so the
// zone's figures stay what they were. Names compare as FS_PathsDiffer compares them: letters
// without case, and '\\', ':' and '/' alike. A name's canonical form (FS_MakeNameKey) spells
// that out, so that equal names are equal bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/error.h"
#include "common/files/fs_local.h"

namespace {

// A name's record is one cache line holding what a lookup compares and what an existence
// check needs, so that most lookups read their slot's line and this one, and nothing else.
constexpr int NAME_HEAD = 40;
struct alignas(64) indexname_t {
  int32_t length;
  int32_t form;   // where its whole canonical form lies in the index's text
  int32_t first;  // its first member in search order
  int32_t last;
  int32_t firstRawHash;   // that member's name hash
  int32_t firstPosition;  // and its place in the search list
  char head[NAME_HEAD];   // the canonical form's first bytes, zeros after a shorter one
};
static_assert(sizeof(indexname_t) == 64, "a name record is one cache line");
static_assert(FS_NAME_KEY_ZEROS >= NAME_HEAD, "a key's form can be compared as a whole head");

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

// The slot holding the name, or the empty slot where it would go. The form has zeros after
// it, as the heads do, so that a head compares whole.
uint32_t SlotOf(const char* form, int length, uint32_t hash) {
  for (uint32_t i = hash & fs_index.slotMask;; i = (i + 1) & fs_index.slotMask) {
    const indexslot_t& slot = fs_index.slots[i];
    if (!slot.name) {
      return i;
    }
    if (slot.hash != hash) {
      continue;
    }
    const indexname_t& n = fs_index.names[slot.name - 1];
    if (n.length == length && !memcmp(n.head, form, NAME_HEAD) &&
        (length <= NAME_HEAD ||
         !memcmp(fs_index.text + n.form + NAME_HEAD, form + NAME_HEAD, static_cast<size_t>(length - NAME_HEAD)))) {
      return i;
    }
  }
}

int32_t AddName(const char* form, int length, uint32_t hash) {
  indexslot_t& slot = fs_index.slots[SlotOf(form, length, hash)];
  if (!slot.name) {
    const int32_t number = fs_index.nameCount++;
    memcpy(fs_index.text + fs_index.textUsed, form, static_cast<size_t>(length));
    indexname_t& n = fs_index.names[number];
    n = {length, static_cast<int32_t>(fs_index.textUsed), -1, -1, 0, 0, {}};
    memcpy(n.head, form, NAME_HEAD);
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
  const size_t nameBytes = sizeof(indexname_t) * static_cast<size_t>(entries ? entries : 1);
  fs_index.names = static_cast<indexname_t*>(aligned_alloc(alignof(indexname_t), nameBytes));
  if (!fs_index.names) {
    Com_RaiseError(ERRC_FATAL, "FS_Index: out of memory for %i names", entries);
  }
  fs_index.slots = static_cast<indexslot_t*>(calloc(slotCount, sizeof(indexslot_t)));
  if (!fs_index.slots) {
    Com_RaiseError(ERRC_FATAL, "FS_Index: out of memory for %u slots", slotCount);
  }
  fs_index.slotMask = slotCount - 1;
  fs_index.folders = static_cast<fsindexfolder_t*>(Allocate(sizeof(fsindexfolder_t) * static_cast<size_t>(folders)));

  int32_t position = 0;
  fsnamekey_t key;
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
      FS_MakeNameKey(entry->name, &key);
      if (key.length < 0) {
        continue;  // no member name this long is in a pak's table
      }
      indexname_t& name = fs_index.names[AddName(key.form, key.length, key.formHash)];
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
        name.firstRawHash = entry->hash;
        name.firstPosition = position;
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

namespace {

// The name's record, or null when no member has the name.
const indexname_t* FindName(const fsnamekey_t* key) {
  if (fs_index.stale || fs_index.head != fs_searchList) {
    Build();
  }
  if (!fs_index.nameCount || key->length < 0) {
    return nullptr;
  }
  const uint32_t name = fs_index.slots[SlotOf(key->form, key->length, key->formHash)].name;
  return name ? &fs_index.names[name - 1] : nullptr;
}

}  // namespace

const fsindexmember_t* FS_IndexFirst(const fsnamekey_t* key) {
  const indexname_t* name = FindName(key);
  if (!name) {
    return nullptr;
  }
  // A pak's table finds only members whose name hash is the name's own.
  for (int32_t k = name->first; k >= 0; k = fs_index.members[k].next) {
    if (fs_index.members[k].rawHash == key->rawHash) {
      return &fs_index.members[k];
    }
  }
  return nullptr;
}

int32_t FS_IndexFirstPosition(const fsnamekey_t* key) {
  const indexname_t* name = FindName(key);
  if (!name) {
    return -1;
  }
  if (name->firstRawHash == key->rawHash) {
    return name->firstPosition;
  }
  const fsindexmember_t* member = FS_IndexFirst(key);
  return member ? member->position : -1;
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
