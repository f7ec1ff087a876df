// The navigation file: loading with every check and its code, versions 4 and 5, lumps out
// of order and ragged, hostile indexes, the preparation that ends in "AAS initialized.",
// and writing with every write checked.
#include <cstdint>

#include "nav_fixture.h"

namespace test {
namespace {

using BotLibNavFile = BotLibNavTest;

// The world's lumps as bytes, to compare two loads.
std::string WorldBytes() {
  const aasworld_t& w = aasworld;
  std::string bytes;
  // The count goes in front of each lump's bytes, so records that moved from one lump to the next
  // cannot compare as equal.
  auto add = [&](const void* data, int count, size_t size) {
    bytes += std::to_string(count) + ":";
    // An empty lump adds its count alone, and its pointer, which may be null, is not touched.
    if (count > 0) {
      bytes.append(static_cast<const char*>(data), static_cast<size_t>(count) * size);
    }
  };
  add(w.bboxes, w.numBBoxes, sizeof(aas_bbox_t));
  add(w.vertexes, w.numVertexes, sizeof(aas_vertex_t));
  add(w.planes, w.numPlanes, sizeof(aas_plane_t));
  add(w.edges, w.numEdges, sizeof(aas_edge_t));
  add(w.edgeIndex, w.edgeIndexSize, 4);
  add(w.faces, w.numFaces, sizeof(aas_face_t));
  add(w.faceIndex, w.faceIndexSize, 4);
  add(w.areas, w.numAreas, sizeof(aas_area_t));
  add(w.areaSettings, w.numAreaSettings, sizeof(aas_areasettings_t));
  add(w.reachability, w.reachabilitySize, sizeof(aas_reach_t));
  add(w.nodes, w.numNodes, sizeof(aas_node_t));
  add(w.portals, w.numPortals, sizeof(aas_portal_t));
  add(w.portalIndex, w.portalIndexSize, 4);
  add(w.clusters, w.numClusters, sizeof(aas_cluster_t));
  return bytes;
}

TEST_F(BotLibNavFile, LoadsAndIsReadyInTheFirstFrame) {
  ASSERT_EQ(Load("flat2", kFlat2), 0);
  EXPECT_NE(host.Printed().find("trying to load maps/flat2.aas\nloaded maps/flat2.aas\n"), std::string::npos)
      << host.Printed();
  EXPECT_EQ(aasworld.loaded, 1);
  // Loading and preparing are separate steps: BotLoadMap leaves initialized at 0, and the first
  // BotStartFrame sets it.
  EXPECT_EQ(aasworld.initialized, 0);
  // The counts include record 0, which stands for no area: 3 means areas 1 and 2.
  EXPECT_EQ(aasworld.numAreas, 3);
  EXPECT_EQ(aasworld.reachabilitySize, 3);
  EXPECT_EQ(aasworld.numClusters, 2);
  EXPECT_STREQ(aasworld.fileName, "maps/flat2.aas");
  EXPECT_STREQ(aasworld.mapName, "flat2");
  host.ClearPrints();
  ASSERT_EQ(api->BotStartFrame(0.5f), 0);
  EXPECT_EQ(host.Printed(), "AAS initialized.\n");
  EXPECT_EQ(api->aas.AAS_IsInitialized(), 1);
  EXPECT_EQ(api->aas.AAS_CurrentTime(), 0.5f);
  host.ClearPrints();
  api->BotStartFrame(0.6f);
  EXPECT_EQ(host.Printed(), "") << "the preparation runs once";
}

TEST_F(BotLibNavFile, VersionsFourAndFiveLoadAlike) {
  ASSERT_EQ(Load("plain", kFlat2), 0);
  const std::string plain = WorldBytes();
  ASSERT_EQ(Load("scrambled", std::string(kFlat2) + "version 5\n"), 0);
  EXPECT_EQ(WorldBytes(), plain);
  const std::string file = host.files["maps/scrambled.aas"];
  int32_t version;
  // The version sits in bytes 4 to 7, ahead of the scrambled part, so it can be read before
  // knowing whether to unscramble.
  memcpy(&version, file.data() + 4, 4);
  EXPECT_EQ(version, 5);
  // The scrambled part runs from byte 8 to the end of the 124-byte header: 116 bytes.
  EXPECT_NE(file.substr(8, 116), host.files["maps/plain.aas"].substr(8, 116)) << "the header is scrambled";
}

TEST_F(BotLibNavFile, HeaderRefusals) {
  struct {
    const char* addition;
    int code;
    const char* message;
  } cases[] = {
      {"break ident\n", BOTLIB_ERR_AAS_IDENT, "^1Fatal: maps/bad.aas is not an AAS file\n"},
      {"break version3\n", BOTLIB_ERR_AAS_VERSION, "^1Fatal: aas file maps/bad.aas is version 3, not 5\n"},
      {"break version6\n", BOTLIB_ERR_AAS_VERSION, "^1Fatal: aas file maps/bad.aas is version 6, not 5\n"},
      {"checksum 77\n", BOTLIB_ERR_AAS_VERSION, "^1Fatal: aas file maps/bad.aas is out of date\n"},
  };
  for (const auto& c : cases) {
    host.ClearPrints();
    // Each addition spoils one thing in an otherwise good level, so the code and message belong to
    // that one check.
    EXPECT_EQ(Load("bad", std::string(kFlat2) + c.addition), c.code) << c.addition;
    EXPECT_NE(host.Printed().find(c.message), std::string::npos) << host.Printed();
    EXPECT_EQ(aasworld.loaded, 0);
    // These refusals come after the file has been opened, so each of them has to close it again.
    EXPECT_EQ(host.LiveFiles(), 0);
  }
  host.ClearPrints();
  EXPECT_EQ(api->BotLoadMap("absent"), BOTLIB_ERR_AAS_OPEN);
  EXPECT_NE(host.Printed().find("^1Fatal: can't open maps/absent.aas\n"), std::string::npos);
  // A name too long for a game path is not cut down to another name.
  EXPECT_EQ(api->BotLoadMap(std::string(60, 'm').c_str()), BOTLIB_ERR_AAS_OPEN);
}

TEST_F(BotLibNavFile, ChecksumIsSignedDecimal) {
  api->BotLibSetVariable("sv_mapChecksum", "-123456");
  EXPECT_EQ(Load("signed", std::string(kFlat2) + "checksum -123456\n"), 0) << host.Printed();
  EXPECT_EQ(aasworld.mapChecksum, -123456);
  // Unset, the checksum is 0 and a file with 0 loads.
  BotLibVar_Set("sv_mapChecksum", "");
  // The file written above still carries -123456, which no longer matches.
  EXPECT_EQ(api->BotLoadMap("signed"), BOTLIB_ERR_AAS_VERSION);
  EXPECT_EQ(Load("zero", kFlat2), 0);
}

TEST_F(BotLibNavFile, OutOfOrderAndRaggedLumpsLoad) {
  ASSERT_EQ(Load("plain", kFlat2), 0);
  const std::string plain = WorldBytes();
  host.ClearPrints();
  ASSERT_EQ(Load("reversed", std::string(kFlat2) + "break reverse\n"), 0) << host.Printed();
  EXPECT_EQ(WorldBytes(), plain);
  // Lumps in reverse order: every lump but the empty bounding boxes needs a seek.
  size_t warnings = 0;
  // Each search starts one character after the previous match, so no warning is counted twice and
  // the loop ends at npos.
  for (size_t at = 0; (at = host.Printed().find("AAS file not sequentially read\n", at)) != std::string::npos; at++) {
    warnings++;
  }
  EXPECT_EQ(warnings, 12u) << host.Printed();
  ASSERT_EQ(Load("ragged", std::string(kFlat2) + "break ragged\n"), 0) << host.Printed();
  EXPECT_EQ(WorldBytes(), plain) << "the bytes past the last whole record are ignored";
}

TEST_F(BotLibNavFile, HostileFilesAreRefusedWithTheLump) {
  struct {
    const char* addition;
    const char* message;
  } cases[] = {
      {"break truncate\n", "lump lies outside the file"},
      {"break badplane\n", "bad faces lump: plane number out of range in record 1"},
      {"break badarea\n", "bad faces lump: area number out of range in record 1"},
      {"break badedge\n", "bad edge index lump: edge number out of range in record 1"},
      {"break badreach\n", "bad reachability lump: target area out of range"},
      {"break badsettings\n", "bad area settings lump: not one record per area"},
      {"break cycle\n", "bad nodes lump: the tree has a cycle"},
      {"break noroot\n", "bad nodes lump: no root node"},
      {"break bigcluster\n", "bad clusters lump: area counts out of range in record 1"},
  };
  for (const auto& c : cases) {
    host.ClearPrints();
    // All these cases share one error code; the message is what tells which check refused the
    // file.
    EXPECT_EQ(Load("hostile", std::string(kFlat2) + c.addition), BOTLIB_ERR_AAS_LUMP) << c.addition;
    EXPECT_NE(host.PrintedAt(BOTLIB_PRINT_FATAL).find(c.message), std::string::npos)
        << c.addition << host.Printed();
    EXPECT_EQ(aasworld.loaded, 0);
    // A check may fail after other lumps have been read, so a refusal must also drop what was
    // loaded before it.
    EXPECT_EQ(aasworld.numAreas, 0) << "nothing stays loaded";
    // The queries answer as with nothing loaded.
    const float p[3] = {64, 64, 1};
    // The point lies inside the first room of the intact level, so 0 here means that no world is
    // left, not that the point missed.
    EXPECT_EQ(api->aas.AAS_PointAreaNum(p), 0);
  }
}

TEST_F(BotLibNavFile, DummyWorldLoads) {
  ASSERT_EQ(Load("dummy", "entity classname=worldspawn\n"), 0) << host.Printed();
  // The one area is record 0, so no point can be in an area, yet the first frame must still
  // complete the preparation.
  EXPECT_EQ(aasworld.numAreas, 1);
  const float p[3] = {0, 0, 0};
  EXPECT_EQ(api->aas.AAS_PointAreaNum(p), 0);
  api->BotStartFrame(1);
  EXPECT_EQ(aasworld.initialized, 1);
}

TEST_F(BotLibNavFile, ForcedWriteGivesVersionFiveWithTheSameLumps) {
  api->BotLibSetVariable("forcewrite", "1");
  ASSERT_EQ(Load("flat2", kFlat2), 0);
  // Copied before the frame runs, because the forced write replaces the file under the same name.
  const std::string original = host.files["maps/flat2.aas"];
  host.ClearPrints();
  api->BotStartFrame(1);
  EXPECT_EQ(host.Printed(), "writing maps/flat2.aas\nmaps/flat2.aas written succesfully\nAAS initialized.\n");
  const std::string written = host.files["maps/flat2.aas"];
  // The header is 12 bytes followed by 8 for each of the 14 lumps: 12 + 112 = 124. The reads below
  // rely on at least that much being there.
  ASSERT_GE(written.size(), 124u);
  EXPECT_EQ(written.substr(0, 4), "EAAS");
  int32_t version;
  memcpy(&version, written.data() + 4, 4);
  EXPECT_EQ(version, 5);
  // Undo the scramble by position and compare every lump with the version 4 original.
  std::string header = written.substr(0, 124);
  for (int i = 0; i < 116; i++) {
    // The key is the low byte of the position times the constant, with positions counted from byte
    // 8, not from the start of the file. XOR with the same key restores the byte.
    header[8 + static_cast<size_t>(i)] = static_cast<char>(header[8 + static_cast<size_t>(i)] ^ ((i * AAS_HEADER_SCRAMBLE) & 0xFF));
  }
  for (int lump = 0; lump < AAS_LUMPS; lump++) {
    int32_t offset[2];
    int32_t length[2];
    // A lump's entry is its offset and then its length, 4 bytes each: lump 3 has them at 36 and
    // 40. The original is version 4 with a plain header, so its entries are read directly.
    memcpy(&offset[0], original.data() + 12 + lump * 8, 4);
    memcpy(&length[0], original.data() + 16 + lump * 8, 4);
    memcpy(&offset[1], header.data() + 12 + lump * 8, 4);
    memcpy(&length[1], header.data() + 16 + lump * 8, 4);
    // Lengths and contents must match, but offsets are not compared: the writer may place the
    // lumps elsewhere in the file.
    EXPECT_EQ(length[1], length[0]) << aasLumpName[lump];
    EXPECT_EQ(written.substr(static_cast<size_t>(offset[1]), static_cast<size_t>(length[1])),
              original.substr(static_cast<size_t>(offset[0]), static_cast<size_t>(length[0])))
        << aasLumpName[lump];
  }
  // The written file loads again.
  ASSERT_EQ(api->BotLoadMap("flat2"), 0);
}

TEST_F(BotLibNavFile, AShortWriteIsReported) {
  api->BotLibSetVariable("forcewrite", "1");
  ASSERT_EQ(Load("flat2", kFlat2), 0);
  for (int limit : {0, 100, 500}) {
    host.writeLimit = limit;
    // The preparation runs once per load, and the write is part of it. Clearing the flag makes the
    // next frame write again; without this only the first limit would be tried.
    aasworld.initialized = 0;
    host.ClearPrints();
    api->BotStartFrame(1);
    EXPECT_NE(host.PrintedAt(BOTLIB_PRINT_ERROR).find("couldn't write maps/flat2.aas\n"), std::string::npos)
        << limit;
    // A failed write must not go on to report success as well.
    EXPECT_EQ(host.Printed().find("written succesfully"), std::string::npos) << limit;
  }
  host.writeLimit = -1;
}

TEST_F(BotLibNavFile, FreeingLumpsClearsTheWorld) {
  ASSERT_EQ(Load("flat2", kFlat2), 0);
  AAS_FreeLumps();
  EXPECT_EQ(aasworld.loaded, 0);
  EXPECT_EQ(aasworld.numAreas, 0);
  // The pointer is cleared along with the count, so nothing can reach the freed records through
  // it.
  EXPECT_EQ(aasworld.areas, nullptr);
  // A map load without a name changes nothing and answers 0.
  ASSERT_EQ(Load("flat2", kFlat2), 0);
  // The level was loaded again just before, so loaded staying 1 shows that a null name returns
  // before anything is freed.
  EXPECT_EQ(AAS_LoadLevel(nullptr), 0);
  EXPECT_EQ(aasworld.loaded, 1);
}

TEST_F(BotLibNavFile, ScrambleIsItsOwnInverse) {
  uint8_t header[124];
  for (int i = 0; i < 124; i++) {
    // The cast keeps the low byte, so the values wrap around: byte 40 is 280 - 256 = 24.
    header[i] = static_cast<uint8_t>(i * 7);
  }
  uint8_t copy[124];
  memcpy(copy, header, sizeof(copy));
  AAS_ScrambleHeader(copy, 124);
  // The first 8 bytes, identifier and version, stay plain, as a reader needs them before it can
  // undo the rest.
  EXPECT_EQ(memcmp(copy, header, 8), 0);
  // Without this check a function that changed nothing would pass the test.
  EXPECT_NE(memcmp(copy, header, 124), 0);
  // The key depends on the position alone and not on the data, so a second pass applies the same
  // XOR and cancels the first.
  AAS_ScrambleHeader(copy, 124);
  EXPECT_EQ(memcmp(copy, header, 124), 0);
}

}  // namespace
}  // namespace test
