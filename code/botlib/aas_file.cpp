// Reading and writing the navigation file: the header and its scramble, the lumps in file
// order into hunk blocks, and the checks that keep a broken or hostile file from being used.
#include "botlib/aas_file.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "botlib/aas_world.h"
#include "botlib/bl_libvar.h"
#include "botlib/bl_local.h"
#include "botlib/bl_memory.h"

// Indexed by aaslump_t, so the order must follow that enum. The three index lumps hold plain
// 32-bit numbers.
const int aasLumpRecordSize[AAS_LUMPS] = {
    sizeof(aas_bbox_t),         sizeof(aas_vertex_t), sizeof(aas_plane_t),  sizeof(aas_edge_t),
    sizeof(int32_t),            sizeof(aas_face_t),   sizeof(int32_t),      sizeof(aas_area_t),
    sizeof(aas_areasettings_t), sizeof(aas_reach_t),  sizeof(aas_node_t),   sizeof(aas_portal_t),
    sizeof(int32_t),            sizeof(aas_cluster_t),
};

// Same order as aasLumpRecordSize; a name out of place would blame the wrong lump in error
// messages.
const char* const aasLumpName[AAS_LUMPS] = {
    "bboxes", "vertexes", "planes", "edges", "edge index", "faces", "face index",
    "areas", "area settings", "reachability", "nodes", "portals", "portal index", "clusters",
};

namespace {

// The world's count and array of each lump.
struct lumpslot_t {
  int* count;
  void** data;
};

// Gives a lump's count and array by number, so that reading, writing and freeing can run the same
// loop over all lumps.
lumpslot_t LumpSlot(int lump) {
  aasworld_t& w = aasworld;
  switch (lump) {
    case AASLUMP_BBOXES: return {&w.numBBoxes, reinterpret_cast<void**>(&w.bboxes)};
    case AASLUMP_VERTEXES: return {&w.numVertexes, reinterpret_cast<void**>(&w.vertexes)};
    case AASLUMP_PLANES: return {&w.numPlanes, reinterpret_cast<void**>(&w.planes)};
    case AASLUMP_EDGES: return {&w.numEdges, reinterpret_cast<void**>(&w.edges)};
    case AASLUMP_EDGEINDEX: return {&w.edgeIndexSize, reinterpret_cast<void**>(&w.edgeIndex)};
    case AASLUMP_FACES: return {&w.numFaces, reinterpret_cast<void**>(&w.faces)};
    case AASLUMP_FACEINDEX: return {&w.faceIndexSize, reinterpret_cast<void**>(&w.faceIndex)};
    case AASLUMP_AREAS: return {&w.numAreas, reinterpret_cast<void**>(&w.areas)};
    case AASLUMP_AREASETTINGS: return {&w.numAreaSettings, reinterpret_cast<void**>(&w.areaSettings)};
    case AASLUMP_REACHABILITY: return {&w.reachabilitySize, reinterpret_cast<void**>(&w.reachability)};
    case AASLUMP_NODES: return {&w.numNodes, reinterpret_cast<void**>(&w.nodes)};
    case AASLUMP_PORTALS: return {&w.numPortals, reinterpret_cast<void**>(&w.portals)};
    case AASLUMP_PORTALINDEX: return {&w.portalIndexSize, reinterpret_cast<void**>(&w.portalIndex)};
    // Takes AASLUMP_CLUSTERS, the one lump without a case of its own.
    default: return {&w.numClusters, reinterpret_cast<void**>(&w.clusters)};
  }
}

// The header is a byte array with no alignment promise, so the value is copied out instead of read
// through a cast pointer.
int32_t ReadInt32(const uint8_t* p) {
  int32_t value;
  memcpy(&value, p, sizeof(value));
  return value;
}

struct reader_t {
  const char* path;
  int handle;
  int fileLength;
  // Where the next read will start; ReadLump compares it with a lump's offset to tell whether a
  // seek is needed.
  int position;
};

// One lump into a cleared hunk block of length + 1 bytes. The lump must lie inside the file
// and be read whole; a lump stored out of order costs a warning and a seek.
void* ReadLump(reader_t* r, int lump, int offset, int length) {
  const int size = aasLumpRecordSize[lump];
  // An empty lump still gets a cleared block of one record plus a byte, because AAS_ReadNavFile
  // takes a null result as failure. Its offset is not looked at.
  if (length == 0) {
    return BotMem_HunkAllocCleared(size + 1);
  }
  // Subtracting avoids the overflow that offset + length could cause. In a file of 1000 bytes,
  // offset 900 leaves 100, so a length of 200 is refused.
  if (offset < 0 || length < 0 || offset > r->fileLength || length > r->fileLength - offset) {
    AAS_ReportFatal("aas file %s: the %s lump lies outside the file\n", r->path, aasLumpName[lump]);
    return nullptr;
  }
  if (offset != r->position) {
    BotLib_Print(BOTLIB_PRINT_WARNING, "AAS file not sequentially read\n");
    if (bl_host.FileSeek(r->handle, offset, 2)) {
      AAS_ReportFatal("can't seek to aas lump\n");
      return nullptr;
    }
    r->position = offset;
  }
  void* block = BotMem_HunkAllocCleared(length + 1);
  if (!block) {
    return nullptr;
  }
  const int got = bl_host.FileRead(block, length, r->handle);
  if (got != length) {
    AAS_ReportFatal("aas file %s: the %s lump is cut short\n", r->path, aasLumpName[lump]);
    return nullptr;
  }
  r->position += length;
  return block;
}

}  // namespace

// The first 8 bytes, identifier and version, stay readable so the version can be tested before
// anything is unscrambled. Byte 8 is XORed with 0, byte 9 with 119, byte 10 with 238 and byte 11
// with 101, the low 8 bits of 357.
void AAS_ScrambleHeader(uint8_t* header, int length) {
  for (int i = 0; 8 + i < length && i < AAS_HEADER_SIZE - 8; i++) {
    header[8 + i] ^= static_cast<uint8_t>((i * AAS_HEADER_SCRAMBLE) & 0xFF);
  }
}

void AAS_SwapLumps() {}

// Copes with a half-loaded world, since empty slots are skipped, and leaves each count at 0 beside
// its null array.
void AAS_FreeLumps() {
  for (int lump = 0; lump < AAS_LUMPS; lump++) {
    const lumpslot_t slot = LumpSlot(lump);
    if (*slot.data) {
      BotMem_Free(*slot.data);
    }
    *slot.data = nullptr;
    *slot.count = 0;
  }
  aasworld.loaded = 0;
  aasworld.initialized = 0;
  aasworld.preparationFailed = 0;
  aasworld.saveFile = 0;
}

int AAS_ReadNavFile(const char* path) {
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "trying to load %s\n", path);
  // The old world goes first, so a failed load leaves no world at all, not the previous one.
  AAS_FreeLumps();
  reader_t r = {path, 0, 0, 0};
  r.fileLength = bl_host.FileOpen(path, &r.handle, 0);
  if (!r.handle) {
    AAS_ReportFatal("can't open %s\n", path);
    return BOTLIB_ERR_AAS_OPEN;
  }
  // Cleared so that a file shorter than the header gives zeros for the missing bytes. The short
  // read itself is reported only after the identifier, version and checksum tests.
  uint8_t header[AAS_HEADER_SIZE] = {};
  const int got = bl_host.FileRead(header, AAS_HEADER_SIZE, r.handle);
  r.position = AAS_HEADER_SIZE;
  if (memcmp(header, AAS_IDENT, sizeof(AAS_IDENT))) {
    AAS_ReportFatal("%s is not an AAS file\n", path);
    bl_host.FileClose(r.handle);
    return BOTLIB_ERR_AAS_IDENT;
  }
  const int version = ReadInt32(header + 4);
  if (version == AAS_VERSION) {
    AAS_ScrambleHeader(header, AAS_HEADER_SIZE);
  } else if (version != AAS_VERSION_PLAIN) {
    AAS_ReportFatal("aas file %s is version %i, not %i\n", path, version, AAS_VERSION);
    bl_host.FileClose(r.handle);
    return BOTLIB_ERR_AAS_VERSION;
  }
  // The map's checksum arrives as decimal text: read it as a signed integer (the library's
  // own number parser would make a negative checksum 0).
  const long checksum = strtol(BotLibVar_String("sv_mapChecksum"), nullptr, 10);
  // Clamps where long is wider than int: 3000000000 becomes 2147483647 instead of being cut to its
  // low bits.
  aasworld.mapChecksum = static_cast<int>(checksum < INT_MIN ? INT_MIN : checksum > INT_MAX ? INT_MAX : checksum);
  if (ReadInt32(header + 8) != aasworld.mapChecksum) {
    AAS_ReportFatal("aas file %s is out of date\n", path);
    bl_host.FileClose(r.handle);
    return BOTLIB_ERR_AAS_VERSION;
  }
  if (got != AAS_HEADER_SIZE) {
    AAS_ReportFatal("aas file %s: the header is cut short\n", path);
    bl_host.FileClose(r.handle);
    return BOTLIB_ERR_AAS_LUMP;
  }
  for (int lump = 0; lump < AAS_LUMPS; lump++) {
    // Lump entries are 8 bytes each from byte 12 on: planes, lump 2, have their offset at 28 and
    // length at 32. The last entry ends at byte 124, the header's size.
    const int offset = ReadInt32(header + 12 + lump * 8);
    const int length = ReadInt32(header + 16 + lump * 8);
    const lumpslot_t slot = LumpSlot(lump);
    *slot.data = ReadLump(&r, lump, offset, length);
    // Also releases the lumps read before this one, so no partial world remains.
    if (!*slot.data) {
      AAS_FreeLumps();
      bl_host.FileClose(r.handle);
      return BOTLIB_ERR_AAS_LUMP;
    }
    *slot.count = length / aasLumpRecordSize[lump];
  }
  AAS_SwapLumps();
  bl_host.FileClose(r.handle);
  // Runs while loaded is still 0; the flag is set only once the indexes have been checked.
  if (!AAS_ValidateWorld(path)) {
    AAS_FreeLumps();
    return BOTLIB_ERR_AAS_LUMP;
  }
  aasworld.loaded = 1;
  return 0;
}

// Writes the header twice: first to reserve its space, then again at the start of the file when
// all lump offsets are known.
int AAS_WriteNavFile(const char* path) {
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "writing %s\n", path);
  AAS_SwapLumps();
  uint8_t header[AAS_HEADER_SIZE] = {};
  memcpy(header, AAS_IDENT, sizeof(AAS_IDENT));
  const int32_t version = AAS_VERSION;
  memcpy(header + 4, &version, 4);
  memcpy(header + 8, &aasworld.mapChecksum, 4);
  int handle = 0;
  bl_host.FileOpen(path, &handle, 1);
  if (!handle) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "error opening %s\n", path);
    return 0;
  }
  bool ok = bl_host.FileWrite(header, AAS_HEADER_SIZE, handle) == AAS_HEADER_SIZE;
  // Runs on through the lumps, which follow each other without gaps. Two boxes of 32 bytes at 124
  // put the vertexes at 188.
  int32_t offset = AAS_HEADER_SIZE;
  for (int lump = 0; ok && lump < AAS_LUMPS; lump++) {
    const lumpslot_t slot = LumpSlot(lump);
    const int32_t length = *slot.count * aasLumpRecordSize[lump];
    memcpy(header + 12 + lump * 8, &offset, 4);
    memcpy(header + 16 + lump * 8, &length, 4);
    // An empty lump writes no data but still gets an entry, with length 0 and the same offset as
    // the lump after it.
    if (length > 0) {
      ok = bl_host.FileWrite(*slot.data, length, handle) == length;
    }
    offset += length;
  }
  if (ok) {
    ok = bl_host.FileSeek(handle, 0, 2) == 0;
  }
  if (ok) {
    // Must wait until the lump entries are filled in, because they lie in the scrambled part.
    AAS_ScrambleHeader(header, AAS_HEADER_SIZE);
    ok = bl_host.FileWrite(header, AAS_HEADER_SIZE, handle) == AAS_HEADER_SIZE;
  }
  bl_host.FileClose(handle);
  return ok ? 1 : 0;
}
