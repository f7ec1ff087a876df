// One pk3 archive as a pak: its member names in a hash table for lookups, and the two
// checksums (over the CRCs of its non-empty members) that pure servers compare.
#include <cctype>
#include <cstring>

#include "common/cvar.h"
#include "common/lib/digest.h"
#include "common/files/fs_local.h"
#include "common/lib/text.h"
#include "common/memory/zone.h"

namespace {

// Member names of this length or more do not fit the engine's name buffers; such members
// are left out of the table (their CRCs still count, since the checksum is the archive's).
constexpr uint32_t MAX_MEMBER_NAME = FS_NAME_SIZE - 1;

int32_t HashTableSize(uint32_t memberCount) {
  int32_t size = 1;
  while (static_cast<uint32_t>(size) <= memberCount && size <= FS_MAX_HASH_SIZE / 2) {
    size <<= 1;
  }
  return size;
}

// The MD4 fold of 32-bit words written little-endian.
int32_t WordsChecksum(const uint32_t* words, uint32_t count) {
  auto* bytes = static_cast<uint8_t*>(Z_Malloc(count * 4 + 1));
  for (uint32_t i = 0; i < count; i++) {
    bytes[i * 4] = static_cast<uint8_t>(words[i]);
    bytes[i * 4 + 1] = static_cast<uint8_t>(words[i] >> 8);
    bytes[i * 4 + 2] = static_cast<uint8_t>(words[i] >> 16);
    bytes[i * 4 + 3] = static_cast<uint8_t>(words[i] >> 24);
  }
  const int32_t checksum = Com_Md4Checksum(bytes, count * 4);
  Z_Free(bytes);
  return checksum;
}

}  // namespace

int32_t FS_RawNameHash(const char* name) {
  uint32_t h = 0;
  for (uint32_t i = 0; name[i] && name[i] != '.'; i++) {
    h = FS_RawNameHashStep(h, static_cast<unsigned char>(name[i]), i);
  }
  return FS_RawNameHashEnd(h);
}

int FS_NameHash(const char* name, int tableSize) { return FS_RawNameHash(name) & (tableSize - 1); }

fspakentry_t* FS_FindInPak(const fspak_t* pak, const char* name, int32_t rawHash) {
  for (fspakentry_t* e = pak->hashTable[rawHash & (pak->hashSize - 1)]; e; e = e->next) {
    if (e->hash == rawHash && !FS_PathsDiffer(e->name, name)) {
      return e;
    }
  }
  return nullptr;
}

fspak_t* FS_OpenPak(const char* osPath, const char* fileName) {
  zipreader_t* zip = Zip_Open(osPath);
  uint32_t count = 0;
  if (!zip || Zip_GlobalInfo(zip, &count, nullptr) != ZIP_OK) {
    Zip_Close(zip);
    return nullptr;
  }
  fs_memberTotal += static_cast<int>(count);

  // First pass: how much room the names need.
  size_t namesSize = 0;
  uint32_t readable = 0;
  for (int err = Zip_FirstMember(zip); err == ZIP_OK && readable < count; err = Zip_NextMember(zip)) {
    zipmemberinfo_t info;
    if (Zip_MemberInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != ZIP_OK) {
      break;
    }
    readable++;
    if (info.nameLength <= MAX_MEMBER_NAME) {
      namesSize += info.nameLength + 1;
    }
  }

  const int32_t hashSize = HashTableSize(count);
  auto* pak = static_cast<fspak_t*>(Z_Malloc(sizeof(fspak_t) + hashSize * sizeof(fspakentry_t*)));
  pak->hashTable = reinterpret_cast<fspakentry_t**>(pak + 1);
  pak->hashSize = hashSize;
  pak->entries = static_cast<fspakentry_t*>(Z_Malloc(readable * sizeof(fspakentry_t) + namesSize + 1));
  char* names = reinterpret_cast<char*>(pak->entries + readable);
  char* namesEnd = names + namesSize;
  auto* words = static_cast<uint32_t*>(Z_Malloc((readable + 1) * sizeof(uint32_t)));
  words[0] = static_cast<uint32_t>(fs_checksumFeed);
  uint32_t crcCount = 0;

  Y_strncpyz(pak->pakPath, osPath, sizeof(pak->pakPath));
  Y_strncpyz(pak->pakName, fileName, sizeof(pak->pakName));
  const size_t nameLength = strlen(pak->pakName);
  if (nameLength > 4 && FS_EndsWithNoCase(pak->pakName, ".pk3")) {
    pak->pakName[nameLength - 4] = '\0';
  }
  pak->zip = zip;
  pak->memberCount = static_cast<int32_t>(count);

  // Second pass, in directory order: CRCs of the non-empty members, and the name table.
  uint32_t seen = 0;
  for (int err = Zip_FirstMember(zip); err == ZIP_OK && seen < readable; err = Zip_NextMember(zip)) {
    zipmemberinfo_t info;
    char name[FS_NAME_SIZE];
    if (Zip_MemberInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != ZIP_OK) {
      break;
    }
    seen++;
    if (info.uncompressedSize > 0) {
      words[1 + crcCount++] = info.crc;
    }
    const size_t length = strlen(name);
    if (info.nameLength > MAX_MEMBER_NAME || names + length + 1 > namesEnd) {
      continue;
    }
    for (size_t i = 0; i < length; i++) {
      names[i] = static_cast<char>(tolower(static_cast<unsigned char>(name[i])));
    }
    names[length] = '\0';
    fspakentry_t* entry = &pak->entries[pak->entryCount++];
    entry->name = names;
    names += length + 1;
    uint32_t dirPos = 0;
    Zip_GetDirPos(zip, &dirPos);
    entry->dirPos = static_cast<int32_t>(dirPos);
    entry->hash = FS_RawNameHash(entry->name);
    const int bucket = entry->hash & (hashSize - 1);
    entry->next = pak->hashTable[bucket];
    pak->hashTable[bucket] = entry;
  }

  pak->checksum = WordsChecksum(words + 1, crcCount);
  pak->pureChecksum = WordsChecksum(words, crcCount + 1);
  Z_Free(words);
  return pak;
}

void FS_FreePak(fspak_t* pak) {
  Zip_Close(pak->zip);
  Z_Free(pak->entries);
  Z_Free(pak);
}

bool FS_SV_OpensAsPak(const char* name) {
  FS_CheckRunning();
  char path[FS_NAME_SIZE];
  if (!name || FS_HasUnsafePath(name) || !FS_BuildRootPath(path, sizeof(path), fs_homepath->valueText, name)) {
    return false;
  }
  // Looked at, not mounted: the count of mounted members stays as it was.
  const int memberTotal = fs_memberTotal;
  fspak_t* pak = FS_OpenPak(path, name);
  fs_memberTotal = memberTotal;
  if (!pak) {
    return false;
  }
  FS_FreePak(pak);
  return true;
}
