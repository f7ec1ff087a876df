// Loading levels: what a good file turns into, the checksum, the temporary box and clip
// handles, the reuse of the server's load by a local client, and every bad file refused
// with a drop error that names the problem.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "cm_fixture.h"
#include "common/files/files.h"

using cmtest::CollisionTest;
using cmtest::Preset;

namespace {

// The folded MD4 of the file as openssl computes it: the XOR of the digest's four
// little-endian words.
int OpensslChecksum(const std::vector<uint8_t>& bytes) {
  test::TempDir dir;
  // The openssl command reads its input from a path, so the bytes go to a file that lives as long
  // as the temporary directory.
  const std::string path =
      dir.Write("level.bsp", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // MD4 belongs to the legacy provider of OpenSSL. Naming one provider stops the default one from
  // being loaded by itself, so both are named. The -binary option gives the 16 raw bytes in place
  // of hex text.
  const std::string command = "openssl dgst -md4 -provider legacy -provider default -binary " + path;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  uint8_t digest[16] = {};
  // A missing or failing openssl shows up as a short read. The check on the count below then
  // reports that, instead of leaving only a puzzling checksum mismatch.
  const size_t got = fread(digest, 1, sizeof(digest), pipe);
  pclose(pipe);
  EXPECT_EQ(got, 16u) << "openssl gave no MD4 digest";
  uint32_t folded = 0;
  for (int word = 0; word < 4; word++) {
    // Shifts build each word the same way on any host: the bytes 01 02 03 04 give 0x04030201. The
    // casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
    // signed int.
    folded ^= static_cast<uint32_t>(digest[word * 4]) | static_cast<uint32_t>(digest[word * 4 + 1]) << 8 |
              static_cast<uint32_t>(digest[word * 4 + 2]) << 16 | static_cast<uint32_t>(digest[word * 4 + 3]) << 24;
  }
  return static_cast<int>(folded);
}

}  // namespace

// Load returns the checksum of the bytes it was given, so the loader's own MD4 is compared with an
// independent one on three files of different content.
TEST_F(CollisionTest, ChecksumIsTheFoldedMd4OfTheFile) {
  for (const char* name : {"floor", "rooms", "patches"}) {
    const std::vector<uint8_t> bytes = bspgen::WriteLevel(Preset(name));
    EXPECT_EQ(Load(bytes), OpensslChecksum(bytes)) << name;
  }
}

// The floor level is one box brush in a tree of one node and two leafs, small enough for each
// table count to be known by hand. Many tests below start from it and change one thing.
TEST_F(CollisionTest, FloorLoadsIntoItsTables) {
  Load(Preset("floor"));
  EXPECT_EQ(cm.numShaders, 1);
  EXPECT_EQ(cm.numPlanes, 6);
  EXPECT_EQ(cm.numNodes, 1);
  EXPECT_EQ(cm.numLeafs, 2);
  EXPECT_EQ(cm.numBrushes, 1);
  EXPECT_EQ(cm.numSubmodels, 1);
  EXPECT_EQ(cm.numClusters, 1);
  EXPECT_EQ(cm.numAreas, 1);
  EXPECT_EQ(cm.brushes[0].contents, 1);
  const float mins[3] = {-64, -64, -16};
  const float maxs[3] = {64, 64, 0};
  for (int axis = 0; axis < 3; axis++) {
    EXPECT_EQ(cm.brushes[0].mins[axis], mins[axis]);
    EXPECT_EQ(cm.brushes[0].maxs[axis], maxs[axis]);
  }
  // Axis types only for exact positive unit normals; sign bits for negative components.
  EXPECT_EQ(cm.planes[0].axisType, 3);  // -X
  // Bit 0 stands for a negative x, bit 1 for y and bit 2 for z, so the normal (-1, 0, 0) gives 1.
  // Type 3 marks a plane that gets no axis type; 0 to 2 are the axis of a positive unit normal.
  EXPECT_EQ(cm.planes[0].signBits, 1);
  EXPECT_EQ(cm.planes[5].axisType, 2);  // +Z
  EXPECT_EQ(cm.planes[5].signBits, 0);
  EXPECT_STREQ(CM_GetEntityString(), "{\n\"classname\" \"worldspawn\"\n}\n");
  EXPECT_STREQ(cm.name, cmtest::kLevelName);
}

TEST_F(CollisionTest, TempBoxModelIsABrushOfTheGivenBounds) {
  Load(Preset("floor"));
  const float mins[3] = {-15, -15, -24};
  const float maxs[3] = {15, 15, 32};
  // The last argument picks the shape: 0 returns the box handle and 1, further down, the capsule
  // handle.
  EXPECT_EQ(CM_MakeTempBoxModel(mins, maxs, 0), TEMP_BOX_HANDLE);
  const cmsubmodel_t* box = CM_ClipHandleToModel(TEMP_BOX_HANDLE);
  ASSERT_EQ(box->leaf.numBrushRefs, 1);
  const cmbrush_t* brush = &cm.brushes[cm.leafBrushes[box->leaf.firstBrushRef]];
  // The temporary brush sits in the slot just past the level's own brushes. The table must
  // therefore have room for one more than numBrushes, and a loop up to numBrushes does not meet
  // it.
  EXPECT_EQ(brush, &cm.brushes[cm.numBrushes]);
  EXPECT_EQ(brush->contents, CONTF_BODY);
  ASSERT_EQ(brush->numSides, 6);
  // +X 15, -X 15, +Y 15, -Y 15, +Z 32, -Z 24.
  const float normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  // A distance is measured along the outward normal, so a lower bound changes sign: z = -24 on the
  // side (0, 0, -1) gives 24.
  const float dists[6] = {15, 15, 15, 15, 32, 24};
  for (int side = 0; side < 6; side++) {
    const planerec_t* plane = brush->sides[side].plane;
    for (int axis = 0; axis < 3; axis++) EXPECT_EQ(plane->normal[axis], normals[side][axis]) << side;
    EXPECT_EQ(plane->dist, dists[side]) << side;
  }
  for (int axis = 0; axis < 3; axis++) {
    EXPECT_EQ(brush->mins[axis], mins[axis]);
    EXPECT_EQ(brush->maxs[axis], maxs[axis]);
  }

  const float inside[3] = {14, -14, 31};
  const float outside[3] = {0, 0, 33};
  // The point is within 15 in x and y and below 32 in z. The other point, at z = 33, is one unit
  // above the top.
  EXPECT_EQ(CM_ContentsAtPoint(inside, TEMP_BOX_HANDLE), CONTF_BODY);
  EXPECT_EQ(CM_ContentsAtPoint(outside, TEMP_BOX_HANDLE), 0);

  // The capsule keeps the box's planes and only takes the new bounds.
  const float smallMins[3] = {-1, -1, -1};
  const float smallMaxs[3] = {1, 1, 1};
  EXPECT_EQ(CM_MakeTempBoxModel(smallMins, smallMaxs, 1), TEMP_CAPSULE_HANDLE);
  // Side 4 is the +Z side of the box made earlier. It still says 32, while the bounds read through
  // the capsule handle say 1, so after a capsule call the planes and the bounds no longer describe
  // the same shape.
  EXPECT_EQ(brush->sides[4].plane->dist, 32);
  vec3f_t readMins;
  vec3f_t readMaxs;
  CM_GetModelBounds(TEMP_CAPSULE_HANDLE, readMins, readMaxs);
  EXPECT_EQ(readMaxs[2], 1);
}

TEST_F(CollisionTest, InlineModelsListTheirOwnBrushesWithWidenedBounds) {
  Load(Preset("inline"));
  ASSERT_EQ(cm.numSubmodels, 2);
  EXPECT_EQ(CM_InlineModel(1), 1);
  vec3f_t mins;
  vec3f_t maxs;
  CM_GetModelBounds(1, mins, maxs);
  // The cube spans 16 to 48 in x and y and 0 to 32 in z; loading moves each bound out by one unit,
  // which gives 15 to 49 and -1 to 33.
  const float wantMins[3] = {15, 15, -1};
  const float wantMaxs[3] = {49, 49, 33};
  for (int axis = 0; axis < 3; axis++) {
    EXPECT_EQ(mins[axis], wantMins[axis]);
    EXPECT_EQ(maxs[axis], wantMaxs[axis]);
  }
  const cmsubmodel_t* model = CM_ClipHandleToModel(1);
  ASSERT_EQ(model->leaf.numBrushRefs, 1);
  // The model's list holds brush numbers, as a leaf's list does, so the same brush walk can serve
  // both the world and an inline model.
  EXPECT_EQ(cm.leafBrushes[model->leaf.firstBrushRef], 1);
  // The model's list lives past the level's own leaf brushes and the box hull's slot.
  EXPECT_GT(model->leaf.firstBrushRef, cm.numLeafBrushes);

  const float inCube[3] = {32, 32, 16};
  EXPECT_EQ(CM_ContentsAtPoint(inCube, 1), 1);
  EXPECT_EQ(CM_ContentsAtPoint(inCube, 0), 0);  // no world leaf lists the cube
}

TEST_F(CollisionTest, BadHandlesAndNumbersAreDropErrors) {
  Load(Preset("inline"));
  // Three ranges are refused: numbers past the last possible handle, negative ones, and those
  // between the level's model count and 256. The message for 100 shows the count, 2, as its lower
  // end.
  EXPECT_EQ(DropMessage([] { CM_ClipHandleToModel(300); }), "CM_ClipHandleToModel: bad handle 300");
  EXPECT_EQ(DropMessage([] { CM_ClipHandleToModel(-1); }), "CM_ClipHandleToModel: bad handle -1");
  EXPECT_EQ(DropMessage([] { CM_ClipHandleToModel(100); }), "CM_ClipHandleToModel: bad handle 2 < 100 < 256");
  EXPECT_EQ(DropMessage([] { CM_InlineModel(2); }), "CM_InlineModel: bad number");
  EXPECT_EQ(DropMessage([] { CM_InlineModel(-1); }), "CM_InlineModel: bad number");
  EXPECT_EQ(DropMessage([] { CM_LeafCluster(2); }), "CM_LeafCluster: bad number");
  EXPECT_EQ(DropMessage([] { CM_LeafArea(-1); }), "CM_LeafArea: bad number");
  // An empty name gets the same message as a null one, and it is reported before the empty data is
  // judged.
  EXPECT_EQ(DropMessage([] { CM_LoadMapFromMemory("", "", 0, false, nullptr); }), "CM_LoadMap: NULL name");
}

TEST_F(CollisionTest, EveryModelHandleBelowTheCountIsAnInlineModel) {
  // With 256 models, 254 and 255 name inline models, not the temporary box and capsule.
  bspgen::Level level = Preset("floor");
  // 256 is the largest model count that loads; the preset with 257 is refused with MAX_SUBMODELS
  // exceeded. Models 1 to 255 are copies of the world model with their brush count set to zero.
  level.models.resize(256, level.models[0]);
  for (size_t i = 1; i < level.models.size(); i++) level.models[i].numBrushes = 0;
  Load(level);
  // This holds only if a handle is compared with the model count before it is compared with the
  // temporary handles.
  EXPECT_EQ(CM_ClipHandleToModel(255), &cm.submodels[255]);
  EXPECT_EQ(CM_ClipHandleToModel(254), &cm.submodels[254]);
}

TEST_F(CollisionTest, VisibilityRows) {
  Load(Preset("rooms"));
  EXPECT_EQ(cm.hasVis, 1);
  EXPECT_EQ(CM_ClusterCount(), 4);
  EXPECT_EQ(CM_GetClusterVis(0)[0], 0x03);  // sees itself and room 1
  // Bit n of a row stands for cluster n: 0x07 is clusters 0, 1 and 2, and 0x0C in the row of
  // cluster 3 is clusters 2 and 3.
  EXPECT_EQ(CM_GetClusterVis(1)[0], 0x07);
  EXPECT_EQ(CM_GetClusterVis(3)[0], 0x0C);
  // These compare pointers, not contents: a cluster number outside 0 to 3 gets the very row of
  // cluster 0, not null and not an error.
  EXPECT_EQ(CM_GetClusterVis(-1), CM_GetClusterVis(0));
  EXPECT_EQ(CM_GetClusterVis(4), CM_GetClusterVis(0));

  // Without a visibility lump, 40 clusters get one all-visible row of 64 bytes.
  Load(Preset("rooms-novis"));
  EXPECT_EQ(cm.hasVis, 0);
  EXPECT_EQ(CM_ClusterCount(), 40);
  // 40 clusters would fit in 5 bytes, but the row is longer. Code that steps through or copies
  // rows must use clusterBytes and not work out a width from the cluster count.
  EXPECT_EQ(cm.clusterBytes, 64);
  for (int i = 0; i < 64; i++) EXPECT_EQ(CM_GetClusterVis(39)[i], 0xFF);
  EXPECT_EQ(CM_GetClusterVis(39), CM_GetClusterVis(0));
}

TEST_F(CollisionTest, PatchSurfacesGetColliders) {
  Load(Preset("patches"));
  ASSERT_EQ(cm.numSurfaces, 5);
  for (int i = 0; i < cm.numSurfaces; i++) {
    // The patch table runs parallel to the surfaces, with the same index for both. A surface that
    // is no patch leaves a null entry, as the second half shows, so users must test the entry
    // before following it.
    ASSERT_NE(cm.patches[i], nullptr) << i;
    EXPECT_NE(cm.patches[i]->collide, nullptr) << i;
    EXPECT_EQ(cm.patches[i]->contents, 1) << i;
  }
  // A surface that is not a patch has no collider.
  bspgen::LevelBuilder b = bspgen::FloorLevel();
  bspgen::SurfaceRecord face;
  face.type = bspgen::SURFACE_FACE;
  b.AddSurface(face, {bspgen::DrawVertRecord{}, bspgen::DrawVertRecord{}, bspgen::DrawVertRecord{}}, {0, 1, 2});
  Load(b.Build());
  ASSERT_EQ(cm.numSurfaces, 1);
  EXPECT_EQ(cm.patches[0], nullptr);
}

TEST_F(CollisionTest, MapChecksumCoversTheCollisionLumpsOnly) {
  bspgen::Level level = Preset("floor");
  const std::vector<uint8_t> first = bspgen::WriteLevel(level);
  // Only the text changes here, and the checksum must stay the same. The third file keeps this
  // text and also moves the top plane from 0 to 1, so its different checksum can only come from
  // the plane.
  level.entities = "{\n\"classname\" \"worldspawn\"\n\"message\" \"other\"\n}\n";
  const std::vector<uint8_t> otherText = bspgen::WriteLevel(level);
  level.planes[5].dist = 1;
  const std::vector<uint8_t> otherPlane = bspgen::WriteLevel(level);
  EXPECT_EQ(CM_MapChecksum(first.data(), first.data()), CM_MapChecksum(otherText.data(), otherText.data()));
  EXPECT_NE(CM_MapChecksum(first.data(), first.data()), CM_MapChecksum(otherPlane.data(), otherPlane.data()));
}

TEST_F(CollisionTest, LoadedEntityTextIsTerminatedEvenWhenTheFileIsNot) {
  const bspgen::Level level = Preset("bad-entities");
  Load(level);
  // The count covers the bytes of the file without the added terminator. If the terminator were
  // missing, strlen would run on past the text.
  EXPECT_EQ(cm.numEntityChars, static_cast<int>(level.entities.size()));
  EXPECT_EQ(strlen(CM_GetEntityString()), level.entities.size());
}

TEST_F(CollisionTest, AFailedLoadLeavesNoLevel) {
  Load(Preset("rooms"));
  bspgen::Level broken = Preset("rooms");
  // The tree and leafs are already in place when this lump is refused, so the test covers cleaning
  // up a half-loaded level and not just an early exit.
  broken.visibility.numClusters = 2;  // fewer than the leafs use: refused after the tree loaded
  EXPECT_NE(LoadFailure(broken), "");
  EXPECT_EQ(cm.numNodes, 0);
  EXPECT_EQ(CM_GetClusterVis(0), nullptr);
  const float origin[3] = {0, 0, 0};
  // With no nodes the queries must answer leaf 0 and empty contents without touching any table,
  // just as they do before a first load.
  EXPECT_EQ(CM_LeafAtPoint(origin), 0);
  EXPECT_EQ(CM_ContentsAtPoint(origin, 0), 0);
}

namespace {

// One row of the table: breakIt edits a good level in place before it is written out, message is
// the whole text expected from the drop error, and what only labels the row in a failure report.
struct BadFile {
  const char* what;
  std::function<void(bspgen::Level*)> breakIt;
  const char* message;
};

// Broken by editing a good floor or rooms level, each refused with its own message.
const BadFile kBadFiles[] = {
    {"leaf brush list past its table", [](bspgen::Level* l) { l->leafs[0].numLeafBrushes = 3; },
     "CMod_LoadLeafs: bad brush list in leaf 0"},
    {"negative leaf brush count", [](bspgen::Level* l) { l->leafs[1].numLeafBrushes = -1; },
     "CMod_LoadLeafs: bad brush list in leaf 1"},
    {"leaf surface list past its table", [](bspgen::Level* l) { l->leafs[0].numLeafSurfaces = 1; },
     "CMod_LoadLeafs: bad surface list in leaf 0"},
    {"cluster beyond the leaves", [](bspgen::Level* l) { l->leafs[0].cluster = 0x7fffffff; },
     "CMod_LoadLeafs: bad cluster 2147483647 in leaf 0"},
    {"leaf brush past the brushes", [](bspgen::Level* l) { l->leafBrushes[1] = 1; },
     "CMod_LoadLeafBrushes: bad brush number 1"},
    {"leaf surface past the surfaces", [](bspgen::Level* l) { l->leafSurfaces = {0}; l->leafs[0].numLeafSurfaces = 1; },
     "CMod_LoadLeafSurfaces: bad surface number 0"},
    {"side plane past the planes", [](bspgen::Level* l) { l->brushSides[2].plane = 6; },
     "CMod_LoadBrushSides: bad planeNum: 6"},
    {"side shader past the shaders", [](bspgen::Level* l) { l->brushSides[0].shader = -3; },
     "CMod_LoadBrushSides: bad shaderNum: -3"},
    {"brush sides past the sides", [](bspgen::Level* l) { l->brushes[0].firstSide = 1; },
     "CMod_LoadBrushes: bad sides (first 1, count 6) in brush 0"},
    {"model brushes past the brushes", [](bspgen::Level* l) { l->models[0].numBrushes = 2; },
     "CMod_LoadSubmodels: bad brushes in model 0"},
    {"model surfaces past the surfaces", [](bspgen::Level* l) { l->models[0].firstSurface = -1; },
     "CMod_LoadSubmodels: bad surfaces in model 0"},
    {"node plane past the planes", [](bspgen::Level* l) { l->nodes[0].plane = 99; },
     "CMod_LoadNodes: bad planeNum 99 in node 0"},
    {"node leaf past the leaves", [](bspgen::Level* l) { l->nodes[0].children[0] = -3; },
     "CMod_LoadNodes: bad child -3 in node 0"},
    {"node leaf at the lowest integer", [](bspgen::Level* l) { l->nodes[0].children[0] = INT32_MIN; },
     "CMod_LoadNodes: bad child -2147483648 in node 0"},
    {"node that is its own child", [](bspgen::Level* l) { l->nodes[0].children[1] = 0; },
     "CMod_LoadNodes: node 0 is reached twice from the root"},
    {"fewer vis clusters than the leaves use", [](bspgen::Level* l) {
       // Floor's leafs use cluster 0, so the lump must have at least one cluster.
       l->visibility = {true, 0, 0, {}};
     }, "CMod_LoadVisibility: 0 clusters, but the leafs use 1"},
    {"vis rows narrower than the clusters", [](bspgen::Level* l) {
       // Nine clusters need nine bits and one byte holds eight. The size itself is right, 8 bytes
       // of header plus 9 rows of 1 byte make 17, so only the check on the row width can refuse
       // this.
       l->visibility = {true, 9, 1, std::vector<uint8_t>(9, 0xFF)};
     }, "CMod_LoadVisibility: 9 clusters of 1 bytes do not fit a lump of 17"},
    {"vis header alone, cut short", [](bspgen::Level* l) {
       // Three bytes cannot hold the two counts of the header, so neither is read and the message
       // shows -1 for both.
       l->lumpOverrides.push_back({bspgen::kVisibility, {1, 0, 0}});
     }, "CMod_LoadVisibility: -1 clusters of -1 bytes do not fit a lump of 3"},
    {"vis rows beyond the lump", [](bspgen::Level* l) {
       // The product is 2 to the power 60, which is 0 in 32 bits. A size check done in 32 bits
       // would find that the 8 bytes of header are enough.
       l->visibility = {true, 0x40000000, 0x40000000, {}};
     }, "CMod_LoadVisibility: 1073741824 clusters of 1073741824 bytes do not fit a lump of 8"},
    {"no models", [](bspgen::Level* l) { l->models.clear(); }, "Map with no models"},
    {"no nodes", [](bspgen::Level* l) { l->nodes.clear(); }, "Map has no nodes"},
    {"no leafs", [](bspgen::Level* l) { l->leafs.clear(); }, "Map with no leafs"},
    {"no shaders", [](bspgen::Level* l) { l->shaders.clear(); }, "Map with no shaders"},
    {"nodes lump not whole records", [](bspgen::Level* l) {
       // The override gives the lump's raw bytes, because a vector of records could only produce a
       // whole number of them.
       l->lumpOverrides.push_back({bspgen::kNodes, std::vector<uint8_t>(35, 0)});
     }, "MOD_LoadBmodel: funny lump size"},
    {"models lump not whole records", [](bspgen::Level* l) {
       l->lumpOverrides.push_back({bspgen::kModels, std::vector<uint8_t>(41, 0)});
     }, "CMod_LoadSubmodels: funny lump size"},
    {"vertices lump not whole records", [](bspgen::Level* l) {
       // Floor has no surfaces, so nothing uses a vertex; the lump's size is checked all the same.
       l->lumpOverrides.push_back({bspgen::kDrawVerts, std::vector<uint8_t>(43, 0)});
     }, "MOD_LoadBmodel: funny lump size"},
};

}  // namespace

// Many rows use the first value past a table. Floor has planes 0 to 5, so plane 6 fails; a
// negative child c names leaf -1 - c, so -3 means leaf 2 where only 0 and 1 exist.
TEST_F(CollisionTest, BadFilesAreRefusedByName) {
  for (const BadFile& bad : kBadFiles) {
    // Each row starts from a fresh copy, so the damage of one row cannot carry over and hide the
    // message of the next.
    bspgen::Level level = Preset("floor");
    bad.breakIt(&level);
    EXPECT_EQ(LoadFailure(level), bad.message) << bad.what;
  }
}

TEST_F(CollisionTest, BadPresetsAreRefusedByName) {
  // Two of the limits worked out: in bad-vis, 4 rows of 1 byte after the 8 bytes of header need 12
  // bytes and the lump has 11; in bad-areas300, the area numbers may go up to 255 and leaf 1 has
  // 299.
  const struct {
    const char* preset;
    const char* message;
  } cases[] = {
      {"bad-version45", "CM_LoadMap: maps/test.bsp has wrong version number (45 should be 46)"},
      {"bad-version47", "CM_LoadMap: maps/test.bsp has wrong version number (47 should be 46)"},
      {"bad-shaderlump", "CMod_LoadShaders: funny lump size"},
      {"bad-noplanes", "Map with no planes"},
      {"bad-models257", "MAX_SUBMODELS exceeded"},
      {"bad-shadernum", "CMod_LoadBrushes: bad shaderNum: 1"},
      {"bad-child", "CMod_LoadNodes: bad child 5 in node 0"},
      {"bad-cycle", "CMod_LoadNodes: node 0 is reached twice from the root"},
      {"bad-vis", "CMod_LoadVisibility: 4 clusters of 1 bytes do not fit a lump of 11"},
      {"bad-areas300", "CMod_LoadLeafs: area 299 in leaf 1 exceeds MAX_MAP_AREAS (256)"},
      {"bad-brush3", "CMod_LoadBrushes: brush 0 has 3 sides, fewer than its six axial ones"},
      {"bad-patch33", "ParseMesh: MAX_PATCH_VERTS"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoadFailure(Preset(c.preset)), c.message) << c.preset;
  }
}

TEST_F(CollisionTest, DamagedHeadersAreRefused) {
  const std::vector<uint8_t> good = bspgen::WriteLevel(Preset("floor"));
  EXPECT_EQ(LoadFailure(std::vector<uint8_t>(good.begin(), good.begin() + 100)),
            "CM_LoadMap: maps/test.bsp is too short for a level header (100 bytes)");
  EXPECT_EQ(LoadFailure(std::vector<uint8_t>(good.begin(), good.begin() + 4)),
            "CM_LoadMap: maps/test.bsp is too short for a level header (4 bytes)");
  // Cut inside the lumps: the last lump used no longer fits.
  EXPECT_EQ(LoadFailure(std::vector<uint8_t>(good.begin(), good.end() - 8)),
            "CM_LoadMap: lump 9 of maps/test.bsp lies outside the file");
  std::vector<uint8_t> negative = good;
  // The header starts with two 4-byte words, followed by 8 bytes for each lump: offset, then
  // length. Lump 2 begins at byte 24 and its length at 28, so byte 31 is the top byte of the
  // length and 0x80 sets the sign.
  negative[8 + 2 * 8 + 7] = 0x80;  // planes lump length below zero
  EXPECT_EQ(LoadFailure(negative), "CM_LoadMap: lump 2 of maps/test.bsp lies outside the file");
  std::vector<uint8_t> wrapping = good;
  // Byte 27 is the top byte of the offset of lump 2. The length is left as it was, so the offset
  // alone must be enough to refuse the file.
  wrapping[8 + 2 * 8 + 3] = 0x7f;  // planes lump offset near the top of the int range
  EXPECT_EQ(LoadFailure(wrapping), "CM_LoadMap: lump 2 of maps/test.bsp lies outside the file");
  // Lumps the collision model does not read may point anywhere.
  std::vector<uint8_t> drawing = good;
  // The same kind of damage as above, in the entry of the lightmaps. An empty failure text means
  // that the level loaded.
  drawing[8 + bspgen::kLightmaps * 8 + 3] = 0x7f;
  EXPECT_EQ(LoadFailure(drawing), "");
}

TEST_F(CollisionTest, BadPatchesAreRefused) {
  // The level is built correct first and then spoiled in its surface record, because the builder
  // itself fills in matching numbers. With zero shift and shader 0 the patch stays as built.
  auto withPatch = [](int width, int height, int vertexShift, int shader) {
    bspgen::LevelBuilder b = bspgen::FloorLevel();
    b.AddPatch(0, width, height, bspgen::FlatPatchPoints(width, height, 64, 0));
    bspgen::Level level = b.Build();
    level.surfaces[0].firstVert += vertexShift;
    level.surfaces[0].shader = shader;
    return level;
  };
  // 31 x 33 is 1023 control points with both sizes odd, which shows that a large patch within the
  // limit loads.
  EXPECT_EQ(LoadFailure(withPatch(31, 33, 0, 0)), "");
  // The patch's nine vertices are the only ones in the level. A shift of 1 puts the last one just
  // past the table, and a shift of -1 puts the first one before it.
  EXPECT_EQ(LoadFailure(withPatch(3, 3, 1, 0)), "CMod_LoadPatches: bad vertices in surface 0");
  EXPECT_EQ(LoadFailure(withPatch(3, 3, -1, 0)), "CMod_LoadPatches: bad vertices in surface 0");
  EXPECT_EQ(LoadFailure(withPatch(3, 3, 0, 7)), "CMod_LoadPatches: bad shaderNum 7 in surface 0");
  EXPECT_EQ(LoadFailure(withPatch(4, 3, 0, 0)),
            "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");

  bspgen::Level huge = withPatch(3, 3, 0, 0);
  // 65536 x 65536 is 0 in 32 bits and would slip under the vertex limit, so the product must be
  // taken in a wider type or each size checked alone.
  huge.surfaces[0].patchWidth = 65536;
  huge.surfaces[0].patchHeight = 65536;  // the product overflows 32 bits
  EXPECT_EQ(LoadFailure(huge), "ParseMesh: MAX_PATCH_VERTS");
  bspgen::Level negative = withPatch(3, 3, 0, 0);
  // The product -9 is below the vertex limit, so this one is caught later, where the facets are
  // made. Only the start of the message is compared: rfind with position 0 gives 0 exactly when
  // the text begins with that string.
  negative.surfaces[0].patchWidth = -3;
  EXPECT_EQ(LoadFailure(negative).rfind("CM_GeneratePatchFacets: bad parameters: (-3, 3, ", 0), 0u);
}

TEST_F(CollisionTest, DeepTreesAreRefusedBeforeTheWalksRecurse) {
  // A chain of splits, each holding one leaf and the rest of the chain.
  auto chain = [](int depth) {
    bspgen::LevelBuilder b;
    b.AddBox({0, 0, 0}, {8, 8, 8}, b.Shader("solid"));
    bspgen::Tree tree = bspgen::Leaf(0, 0);
    // Each pass puts the tree so far under a new split, so the last split made is the root and the
    // tree is as many nodes deep as there were passes.
    for (int i = 0; i < depth; i++) {
      tree = bspgen::Split(bspgen::AxialPlane(0, static_cast<float>(-i)), std::move(tree), bspgen::Leaf(-1, 0));
    }
    b.SetTree(std::move(tree));
    return b.Build();
  };
  // A tree of exactly 2048 nodes in depth still loads, and one more is refused. Both sides of the
  // limit are tested, so a change of the comparison by one shows up.
  EXPECT_EQ(LoadFailure(chain(MAX_TREE_DEPTH)), "");
  EXPECT_EQ(LoadFailure(chain(MAX_TREE_DEPTH + 1)), "CMod_LoadNodes: tree deeper than 2048 nodes");
}

TEST_F(CollisionTest, ClientLoadReusesTheServersLevel) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes = bspgen::WriteLevel(Preset("floor"));
  dir.Write("kvtest/default.cfg", "// settings of the test game\n");
  const std::string path =
      dir.Write("kvtest/maps/floor.bsp", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The paths and the game directory are set before FS_Start, so the file system comes up on the
  // temporary directory and finds maps/floor.bsp under kvtest.
  Cvar_SetForced("fs_basepath", dir.Path().c_str());
  Cvar_SetForced("fs_homepath", dir.Path().c_str());
  Cvar_SetForced("fs_game", "kvtest");
  Cvar_SetForced("com_standalone", "1");
  FS_Start();

  int serverChecksum = 0;
  // The false marks the server's load, which must come first: it reads the file and leaves the
  // level that the client call below takes over. An empty message means that no drop error was
  // raised.
  EXPECT_EQ(DropMessage([&] { CM_LoadMap("maps/floor.bsp", false, &serverChecksum); }), "");
  EXPECT_EQ(serverChecksum, OpensslChecksum(bytes));

  // The file is gone, yet the local client gets the server's load and checksum.
  unlink(path.c_str());
  // It starts at 0, so a match with the server's value proves that the reusing call also writes
  // the checksum.
  int clientChecksum = 0;
  EXPECT_EQ(DropMessage([&] { CM_LoadMap("maps/floor.bsp", true, &clientChecksum); }), "");
  EXPECT_EQ(clientChecksum, serverChecksum);
  EXPECT_EQ(cm.numNodes, 1);

  // After a reset the client reads the file itself.
  CM_ResetMap();
  // The same call worked a moment ago with the file already gone. That it fails now shows that the
  // earlier success came from the level in memory and that the reset forgets it.
  EXPECT_EQ(DropMessage([&] { CM_LoadMap("maps/floor.bsp", true, &clientChecksum); }),
            "Couldn't load maps/floor.bsp");
  // The temporary directory goes away at the end of the test, so the file system is unmounted
  // while it still exists.
  FS_Unmount();
}
