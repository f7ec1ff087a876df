// The adaptive byte Huffman coder. Both ends of a connection must build bit-identical trees,
// so the update rule below (block leaders, the swap order, the parent hand-over) is exact;
// a change to any tie-break breaks interoperation.
#include "common/msg/huffman.h"

#include <cstring>

#include "common/msg/msg.h"

// Codes bytes with Huffman trees that change after each symbol. Huff_AddSymbol grows or reweights
// a tree, the encode and decode calls only read it, and so both sides must add the same bytes in
// the same order after coding them. Beside the tree, the nodes form a list sorted by weight, in
// which each block of equal weights shares a slot naming its highest node; Increment keeps the two
// in step. The message transform starts a fresh coder on each call, while the static pair is built
// once by adding each byte as often as this table says.
const int32_t huffFrequencies[256] = {
    250315, 41193, 6292,  7106,  3730, 3750, 6110, 23283, 33317, 6950, 7838, 9714, 9257, 17259, 3949,  1778,
    8288,   1604,  1590,  1663,  1100, 1213, 1238, 1134,  1749,  1059, 1246, 1149, 1273, 4486,  2805,  3472,
    21819,  1159,  1670,  1066,  1043, 1012, 1053, 1070,  1726,  888,  1180, 850,  960,  780,   1752,  3296,
    10630,  4514,  5881,  2685,  4650, 3837, 2093, 1867,  2584,  1949, 1972, 940,  1134, 1788,  1670,  1206,
    5719,   6128,  7222,  6654,  3710, 3795, 1492, 1524,  2215,  1140, 1355, 971,  2180, 1248,  1328,  1195,
    1770,   1078,  1264,  1266,  1168, 965,  1155, 1186,  1347,  1228, 1529, 1600, 2617, 2048,  2546,  3275,
    2410,   3585,  2504,  2800,  2675, 6146, 3663, 2840,  14253, 3164, 2221, 1687, 3208, 2739,  3512,  4796,
    4091,   3515,  5288,  4016,  7937, 6031, 5360, 3924,  4892,  3743, 4566, 4807, 5852, 6400,  6225,  8291,
    23243,  7838,  7073,  8935,  5437, 4483, 3641, 5256,  5312,  5328, 5370, 3492, 2458, 1694,  1821,  2121,
    1916,   1149,  1516,  1367,  1236, 1029, 1258, 1104,  1245,  1006, 1149, 1025, 1241, 952,   1287,  997,
    1713,   1009,  1187,  879,   1099, 929,  1078, 951,   1656,  930,  1153, 1030, 1262, 1062,  1214,  1060,
    1621,   930,   1106,  912,   1034, 892,  1158, 990,   1175,  850,  1121, 903,  1087, 920,   1144,  1056,
    3462,   2240,  4397,  12136, 7758, 1345, 1307, 3278,  1950,  886,  1023, 1112, 1077, 1042,  1061,  1071,
    1484,   1001,  1096,  915,   1052, 995,  1070, 876,   1111,  851,  1059, 805,  1112, 923,   1103,  817,
    1899,   1872,  976,   841,   1127, 956,  1159, 950,   7791,  954,  1289, 933,  1127, 3207,  1020,  927,
    1355,   768,   1040,  745,   952,  805,  1073, 740,   1013,  805,  1008, 796,  996,  1057,  11457, 13504,
};

namespace {

// The escaped byte and the longest path an adaptive tree of 513 nodes can have.
constexpr int MAX_PATH = HUFF_MAX_NODES;
// Holds the largest count that 16 bits can state, 65535, so an expanded message fits; compression
// caps its room to the same size.
constexpr int WORK_BUFFER = 65536;

huffpair_t staticPair;
bool staticCodersReady = false;

// A new index is used up only when no released slot is left, so slotsUsed is the largest number of
// slots that were in use at one time.
int16_t TakeSlot(huffcoder_t* coder) {
  if (coder->freeSlot != HUFF_NONE) {
    const int16_t slot = coder->freeSlot;
    coder->freeSlot = coder->slotNextFree[slot];
    return slot;
  }
  return static_cast<int16_t>(coder->slotsUsed++);
}

void ReleaseSlot(huffcoder_t* coder, int16_t slot) {
  coder->slotNextFree[slot] = coder->freeSlot;
  coder->freeSlot = slot;
}

// The HUFF_NONE test lets callers pass a neighbour link from either end of the rank list.
bool SameWeight(const huffcoder_t* coder, int16_t other, int32_t weight) {
  return other != HUFF_NONE && coder->nodes[other].weight == weight;
}

// a is the block leader, b the node being promoted. Step 3 sees the links step 2 left, so
// siblings end with a on the left and b on the right.
void SwapNodes(huffcoder_t* coder, int16_t a, int16_t b) {
  // Exchanges the tree places of two nodes; their children go with them, as the child links are
  // not touched. Neither node may be an ancestor of the other, or the tree would gain a loop.
  // Ranks are left for SwapRanks.
  huffnode_t* nodes = coder->nodes;
  const int16_t pa = nodes[a].parent;
  const int16_t pb = nodes[b].parent;
  if (pa != HUFF_NONE) {
    if (nodes[pa].left == a) {
      nodes[pa].left = b;
    } else {
      nodes[pa].right = b;
    }
  } else {
    coder->root = b;
  }
  if (pb != HUFF_NONE) {
    if (nodes[pb].left == b) {
      nodes[pb].left = a;
    } else {
      nodes[pb].right = a;
    }
  } else {
    coder->root = a;
  }
  nodes[a].parent = pb;
  nodes[b].parent = pa;
}

// Exchanges two places in the weight list. Adjacent nodes need the special cases, or a node would
// link to itself: x, a, b, y must become x, b, a, y, where b's next is a and a's previous is b.
void SwapRanks(huffcoder_t* coder, int16_t a, int16_t b) {
  huffnode_t* nodes = coder->nodes;
  const int16_t aNext = nodes[a].nextRank;
  const int16_t aPrev = nodes[a].prevRank;
  nodes[a].nextRank = nodes[b].nextRank == a ? b : nodes[b].nextRank;
  nodes[a].prevRank = nodes[b].prevRank == a ? b : nodes[b].prevRank;
  nodes[b].nextRank = aNext == b ? a : aNext;
  nodes[b].prevRank = aPrev == b ? a : aPrev;
  const int16_t moved[2] = {a, b};
  // With both nodes' own links set, the neighbours on either side are pointed back at them.
  for (const int16_t n : moved) {
    if (nodes[n].nextRank != HUFF_NONE) {
      nodes[nodes[n].nextRank].prevRank = n;
    }
    if (nodes[n].prevRank != HUFF_NONE) {
      nodes[nodes[n].prevRank].nextRank = n;
    }
  }
  if (coder->rankHead == a) {
    coder->rankHead = b;
  } else if (coder->rankHead == b) {
    coder->rankHead = a;
  }
}

// Adds one to the weight of n and, by recursion, of each ancestor up to the root. Weights rise
// along nextRank, so a node must first move to the top of its block to stay in order after the
// increment. Passing HUFF_NONE ends the climb.
void Increment(huffcoder_t* coder, int16_t n) {
  if (n == HUFF_NONE) {
    return;
  }
  huffnode_t* nodes = coder->nodes;
  huffnode_t* node = &nodes[n];

  // Move to the top of the block, so the raised weight keeps the rank list sorted.
  if (SameWeight(coder, node->nextRank, node->weight)) {
    const int16_t leader = coder->slotLeader[node->leader];
    // A node cannot trade tree places with its own parent, so in that case only the ranks are
    // swapped. That leaves the parent ranked below its child until the end of this call.
    if (leader != node->parent) {
      SwapNodes(coder, leader, n);
    }
    SwapRanks(coder, leader, n);
  }

  // The node is about to leave its old block. The next lower node takes over as leader if it has
  // the same weight; otherwise the block is empty and its slot is released. This has to use the
  // old weight, before the increment.
  if (SameWeight(coder, node->prevRank, node->weight)) {
    coder->slotLeader[node->leader] = node->prevRank;
  } else {
    ReleaseSlot(coder, node->leader);
  }

  node->weight++;

  // With the new weight the node either joins the block just above, at its bottom and under the
  // existing leader, or starts a block of its own.
  if (SameWeight(coder, node->nextRank, node->weight)) {
    node->leader = nodes[node->nextRank].leader;
  } else {
    const int16_t slot = TakeSlot(coder);
    coder->slotLeader[slot] = n;
    node->leader = slot;
  }

  if (node->parent != HUFF_NONE) {
    Increment(coder, node->parent);
    // Puts a parent back above its child once both weights are raised. Adding the first byte a
    // second time shows it: the order escape, leaf, inner turns into escape, inner, leaf; the leaf
    // and then the inner node go from 1 to 2, and this swap restores the first order.
    if (node->prevRank == node->parent) {
      SwapRanks(coder, n, node->parent);
      // The parent has just taken the higher rank, so if the child led their block the lead passes
      // to the parent.
      if (coder->slotLeader[node->leader] == n) {
        coder->slotLeader[node->leader] = node->parent;
      }
    }
  }
}

// The steps from the root down to the node, in order: 1 for a right child, 0 for a left.
int PathTo(const huffcoder_t* coder, int16_t n, uint8_t steps[MAX_PATH]) {
  int depth = 0;
  while (coder->nodes[n].parent != HUFF_NONE && depth < MAX_PATH) {
    const int16_t parent = coder->nodes[n].parent;
    steps[depth++] = coder->nodes[parent].right == n ? 1 : 0;
    n = parent;
  }
  // The climb collects steps from the leaf upwards, while the stream needs them from the root
  // down: 1, 0, 0 becomes 0, 0, 1.
  for (int i = 0; i < depth / 2; i++) {
    const uint8_t t = steps[i];
    steps[i] = steps[depth - 1 - i];
    steps[depth - 1 - i] = t;
  }
  return depth;
}

// Writes no bits when the leaf is the root, as the escape leaf is in a new tree. On failure the
// steps that did fit stay in the stream.
bool EmitLeaf(const huffcoder_t* coder, int16_t leaf, huffstream_t* stream) {
  uint8_t steps[MAX_PATH];
  const int depth = PathTo(coder, leaf, steps);
  for (int i = 0; i < depth; i++) {
    if (!Huff_PutBitAt(steps[i], stream)) {
      return false;
    }
  }
  return true;
}

bool IsInternal(const huffnode_t& node) { return node.left != HUFF_NONE || node.right != HUFF_NONE; }

}  // namespace

// A new tree is the escape leaf alone, as node 0, root and head of the rank list. HUFF_NONE is -1,
// so the links that must be empty are set by hand after the memset. The escape leaf's weight stays
// 0, since only byte leaves and their ancestors are incremented.
void Huff_InitCoder(huffcoder_t* coder) {
  memset(coder, 0, sizeof(*coder));
  for (int16_t& leaf : coder->symbolLeaf) {
    leaf = HUFF_NONE;
  }
  coder->freeSlot = HUFF_NONE;
  huffnode_t* escape = &coder->nodes[coder->nodesUsed++];
  escape->left = escape->right = escape->parent = HUFF_NONE;
  escape->nextRank = escape->prevRank = HUFF_NONE;
  escape->leader = HUFF_NONE;
  escape->weight = 0;
  escape->symbol = HUFF_SYM_ESCAPE;
  coder->root = coder->rankHead = coder->symbolLeaf[HUFF_SYM_ESCAPE] = 0;
}

void Huff_InitPair(huffpair_t* pair) {
  Huff_InitCoder(&pair->encoder);
  Huff_InitCoder(&pair->decoder);
}

// A known byte only has its weight raised. For a new one, the escape leaf's place in the tree goes
// to a new inner node with the escape leaf on its left and the byte's leaf on its right.
void Huff_AddSymbol(huffcoder_t* coder, int byte) {
  byte &= 0xFF;
  if (coder->symbolLeaf[byte] != HUFF_NONE) {
    Increment(coder, coder->symbolLeaf[byte]);
    return;
  }
  // 256 leaves, their 256 parents and the escape leaf fit the pool with room to spare.
  huffnode_t* nodes = coder->nodes;
  const int16_t leaf = static_cast<int16_t>(coder->nodesUsed++);
  const int16_t inner = static_cast<int16_t>(coder->nodesUsed++);
  const int16_t escape = coder->symbolLeaf[HUFF_SYM_ESCAPE];
  // The new nodes go into the rank list right after the escape leaf, giving escape, leaf, inner,
  // follower. The inner node ranks above its child although both weigh 1.
  const int16_t follower = nodes[escape].nextRank;

  huffnode_t* in = &nodes[inner];
  in->symbol = HUFF_SYM_INTERNAL;
  in->weight = 1;
  in->prevRank = leaf;
  in->nextRank = follower;
  if (follower != HUFF_NONE) {
    nodes[follower].prevRank = inner;
  }
  // Both new nodes weigh 1, so they join the follower's block if it also weighs 1. Otherwise they
  // form a new block led by the inner node, the higher of the two.
  if (SameWeight(coder, follower, 1)) {
    in->leader = nodes[follower].leader;
  } else {
    in->leader = TakeSlot(coder);
    coder->slotLeader[in->leader] = inner;
  }

  huffnode_t* out = &nodes[leaf];
  out->symbol = byte;
  out->weight = 1;
  out->left = out->right = HUFF_NONE;
  out->prevRank = escape;
  out->nextRank = inner;
  out->leader = in->leader;
  nodes[escape].nextRank = leaf;

  const int16_t parent = nodes[escape].parent;
  if (parent != HUFF_NONE) {
    if (nodes[parent].left == escape) {
      nodes[parent].left = inner;
    } else {
      nodes[parent].right = inner;
    }
  } else {
    coder->root = inner;
  }
  in->parent = parent;
  in->left = escape;
  in->right = leaf;
  nodes[escape].parent = inner;
  out->parent = inner;

  coder->symbolLeaf[byte] = leaf;
  // Starts at the parent because the inner node already counts this byte in its weight of 1. For
  // the first byte the parent is HUFF_NONE and nothing more happens.
  Increment(coder, parent);
}

bool Huff_PutBitAt(int bit, huffstream_t* stream) {
  const int32_t position = stream->position;
  if (position < 0 || (position >> 3) >= stream->limit) {
    return false;
  }
  uint8_t* byte = &stream->data[position >> 3];
  // Clearing on the first bit means the buffer need not be zeroed beforehand. Position 10 is bit 2
  // of byte 1, and bits 0 and 1 of that byte are kept.
  if ((position & 7) == 0) {
    *byte = 0;
  }
  *byte = static_cast<uint8_t>(*byte | (bit & 1) << (position & 7));
  stream->position++;
  return true;
}

int Huff_GetBitAt(huffstream_t* stream) {
  const int32_t position = stream->position;
  // The position moves on even past the limit, which is how Huffman_ExpandMessage can notice that
  // its input has run out.
  stream->position++;
  if (position < 0 || (position >> 3) >= stream->limit) {
    return 0;
  }
  return (stream->data[position >> 3] >> (position & 7)) & 1;
}

// Leaves the tree unchanged; an adaptive caller adds the byte afterwards. In a new tree the escape
// path is empty, so the first byte goes as its plain 8 bits.
bool Huff_EncodeSymbol(const huffcoder_t* coder, int byte, huffstream_t* stream) {
  byte &= 0xFF;
  if (coder->symbolLeaf[byte] != HUFF_NONE) {
    return EmitLeaf(coder, coder->symbolLeaf[byte], stream);
  }
  if (!EmitLeaf(coder, coder->symbolLeaf[HUFF_SYM_ESCAPE], stream)) {
    return false;
  }
  for (int bit = 7; bit >= 0; bit--) {
    if (!Huff_PutBitAt((byte >> bit) & 1, stream)) {
      return false;
    }
  }
  return true;
}

// Has no escape form, so a byte that has not been added yields false with nothing written.
bool Huff_EncodeSymbolAt(const huffcoder_t* coder, int byte, huffstream_t* stream) {
  const int16_t leaf = coder->symbolLeaf[byte & 0xFF];
  return leaf != HUFF_NONE && EmitLeaf(coder, leaf, stream);
}

// If the root is itself a leaf, no bits are used: a new tree gives HUFF_SYM_ESCAPE at once, and
// the caller then reads the 8 raw bits.
int Huff_DecodeSymbolAt(const huffcoder_t* coder, huffstream_t* stream) {
  int16_t n = coder->root;
  if (n == HUFF_NONE) {
    return 0;
  }
  const int32_t start = stream->position;
  while (IsInternal(coder->nodes[n])) {
    const int16_t next = Huff_GetBitAt(stream) ? coder->nodes[n].right : coder->nodes[n].left;
    if (next == HUFF_NONE) {
      stream->position = start;
      return 0;
    }
    n = next;
  }
  return coder->nodes[n].symbol;
}

bool Huff_StaticCodersReady() { return staticCodersReady; }

void Huff_PrimeStaticCoders() {
  staticCodersReady = true;
  // Nodes and slots refer to each other by index, not by pointer, which is why a plain struct copy
  // of the encoder makes a working decoder.
  Huff_InitPair(&staticPair);
  for (int s = 0; s < 256; s++) {
    // All repeats of one byte are added before the next byte starts. The tree depends on this
    // order as well as on the totals, so reordering the loops would change the code.
    for (int32_t i = 0; i < huffFrequencies[s]; i++) {
      Huff_AddSymbol(&staticPair.encoder, s);
    }
  }
  // The decoder is fed the same symbols in the same order, so it is the encoder's twin;
  // copying it gives the identical tree in half the start-up time.
  staticPair.decoder = staticPair.encoder;
}

// The first call builds the trees and is slow, as it adds a symbol for each unit of each
// frequency; later calls just return the pair.
const huffpair_t* Huff_StaticPair() {
  if (!staticCodersReady) {
    Huff_PrimeStaticCoders();
  }
  return &staticPair;
}

// Codes into a work buffer and copies back only after the last check, so a failed call leaves the
// message bytes and size as they were. An empty tail counts as success and gets no count bytes.
bool Huffman_CompressMessage(msg_t* message, int offset) {
  const int n = message->size - offset;
  if (n <= 0 || offset < 0) {
    return true;
  }
  // The count travels in 16 bits, and the coded form may outgrow its input.
  const int room = message->maxsize - offset < WORK_BUFFER ? message->maxsize - offset : WORK_BUFFER;
  // At least two bytes of room are needed for the count that precedes the coded bits.
  if (n > 0xFFFF || message->size > message->maxsize || room < 2) {
    message->hasOverflowed = 1;
    return false;
  }

  static uint8_t work[WORK_BUFFER];
  huffcoder_t coder;
  Huff_InitCoder(&coder);
  work[0] = static_cast<uint8_t>(n >> 8);
  work[1] = static_cast<uint8_t>(n);
  // Position 16 is the first bit after the two count bytes.
  huffstream_t stream = {work, room, 16};
  const uint8_t* input = message->data + offset;
  for (int i = 0; i < n; i++) {
    // The byte is coded with the tree as it stood before that byte was added, since that is all
    // the decoder knows at this point.
    if (!Huff_EncodeSymbol(&coder, input[i], &stream)) {
      message->hasOverflowed = 1;
      return false;
    }
    Huff_AddSymbol(&coder, input[i]);
  }

  // The byte that holds the next free bit counts, even when no bit of it was written.
  const int length = (stream.position + 8) / 8;
  // Can fail even though each bit fitted: if the bits end exactly at the room's end, as with 80
  // bits in 10 bytes, the length comes to 11.
  if (length > room) {
    message->hasOverflowed = 1;
    return false;
  }
  // When the bits end on a byte boundary, the extra byte was never started and still holds
  // whatever an earlier call left in the static buffer, so it is cleared before being sent.
  if ((stream.position & 7) == 0) {
    work[stream.position >> 3] = 0;
  }
  memcpy(message->data + offset, work, static_cast<size_t>(length));
  message->size = offset + length;
  return true;
}

// Reads the count, then repeats decode and add with a new coder, which rebuilds the tree the
// sender had at each byte.
void Huffman_ExpandMessage(msg_t* message, int offset) {
  const int available = message->size < message->maxsize ? message->size : message->maxsize;
  const int n = available - offset;
  if (n <= 0 || offset < 0) {
    return;
  }
  huffstream_t input = {message->data + offset, n, 0};
  // A one-byte tail has no low count byte: it reads as 0, like every byte past the data.
  int count = input.data[0] << 8 | (n > 1 ? input.data[1] : 0);
  // The stated count comes from the data, so it is cut to the buffer space after offset. Coming
  // from 16 bits, it cannot exceed the work buffer either.
  if (count > message->maxsize - offset) {
    count = message->maxsize - offset;
  }

  static uint8_t work[WORK_BUFFER];
  huffcoder_t coder;
  Huff_InitCoder(&coder);
  input.position = 16;
  int j = 0;
  for (; j < count; j++) {
    // Stops once the position lies a whole byte or more past the input; bits just past the end
    // read as 0. With a one-byte tail, position 16 is already beyond it and no symbol is decoded.
    if (input.position / 8 > n) {
      break;
    }
    int byte = Huff_DecodeSymbolAt(&coder, &input);
    // An escape announces a byte the tree does not have yet, sent as 8 raw bits with the highest
    // first, the order in which Huff_EncodeSymbol wrote them.
    if (byte == HUFF_SYM_ESCAPE) {
      byte = 0;
      for (int bit = 0; bit < 8; bit++) {
        byte = byte << 1 | Huff_GetBitAt(&input);
      }
    }
    work[j] = static_cast<uint8_t>(byte);
    Huff_AddSymbol(&coder, byte);
  }
  // If the input ended early, the rest is filled with zeros, so the message gets the full count of
  // bytes and nothing left over from an earlier call.
  memset(work + j, 0, static_cast<size_t>(count - j));
  memcpy(message->data + offset, work, static_cast<size_t>(count));
  message->size = offset + count;
}
