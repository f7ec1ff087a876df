// Adaptive byte Huffman coding: the coder whose tree follows the counts seen so far, the
// static message code primed once from a fixed frequency table (with per-symbol tables for
// the message layer's hot path), and the whole-message transform of connection requests.
#pragma once

#include "common/shared.h"

struct msg_t;

constexpr int HUFF_MAX_NODES = 768;
constexpr int HUFF_SYM_ESCAPE = 256;
constexpr int HUFF_SYM_INTERNAL = 257;
constexpr int16_t HUFF_NONE = -1;

// Nodes and leader slots are named by their index in the coder's pools.
struct huffnode_t {
  int16_t left;
  int16_t right;
  int16_t parent;
  int16_t nextRank;
  int16_t prevRank;
  int16_t leader;  // the leader slot shared by every node of this node's block
  int32_t weight;
  int32_t symbol;  // 0..255, HUFF_SYM_ESCAPE or HUFF_SYM_INTERNAL
};

struct huffcoder_t {
  int32_t nodesUsed;
  int32_t slotsUsed;
  int16_t root;
  int16_t rankHead;                 // always the escape leaf
  int16_t symbolLeaf[257];          // entry 256 is the escape leaf
  int16_t freeSlot;                 // head of the released slots, reused last-released first
  int16_t slotNextFree[HUFF_MAX_NODES];
  int16_t slotLeader[HUFF_MAX_NODES];  // the leader node that each slot names
  huffnode_t nodes[HUFF_MAX_NODES];
};

struct huffpair_t {
  huffcoder_t encoder;
  huffcoder_t decoder;
};

// A coded bit stream over a caller's bytes: bit n lies in byte n / 8 at bit n mod 8, least
// significant first. Bits at or past `limit` bytes are never written and read as 0.
struct huffstream_t {
  uint8_t* data;
  int32_t limit;
  int32_t position;
};

void Huff_InitCoder(huffcoder_t* coder);
void Huff_InitPair(huffpair_t* pair);
void Huff_AddSymbol(huffcoder_t* coder, int byte);

// One raw bit at the stream's position, which advances. Writing the first bit of a byte
// clears that byte. Returns false (and writes nothing) when the bit lies past the limit.
bool Huff_PutBitAt(int bit, huffstream_t* stream);
int Huff_GetBitAt(huffstream_t* stream);

// The byte's leaf path; a byte without a leaf gets the escape leaf's path and its 8 bits,
// most significant first. Returns false when the bits do not fit (the stream is then spent).
bool Huff_EncodeSymbol(const huffcoder_t* coder, int byte, huffstream_t* stream);
// The byte's leaf path only (the primed coders have a leaf for every byte); false when the
// byte has no leaf or the path does not fit.
bool Huff_EncodeSymbolAt(const huffcoder_t* coder, int byte, huffstream_t* stream);
// Walks the tree from the root on the stream's bits and returns the leaf's symbol. A tree
// without a root, or a missing child, gives symbol 0 and leaves the position where it was.
int Huff_DecodeSymbolAt(const huffcoder_t* coder, huffstream_t* stream);

// The static message code as trees: the pair primed from huffFrequencies on first use and
// never changed afterwards.
bool Huff_StaticCodersReady();
void Huff_PrimeStaticCoders();
const huffpair_t* Huff_StaticPair();

// The static code as tables, which is what the message layer codes with. They hold what the
// primed trees give, without priming them: each byte's
// path as a word whose bit i is step i, and a decoder indexed by the next HUFF_TABLE_BITS
// stream bits giving symbol | path length << HUFF_LENGTH_SHIFT. The primed trees keep their
// escape leaf, which no encoder uses but a stranger's bits can reach: its entries give
// HUFF_SYM_ESCAPE.
constexpr int HUFF_TABLE_BITS = 12;
// The longest code, the escape leaf's included.
constexpr int HUFF_LONGEST_CODE = 11;
constexpr int HUFF_LENGTH_SHIFT = 9;
constexpr int HUFF_SYMBOL_MASK = (1 << HUFF_LENGTH_SHIFT) - 1;
// `runs` decodes byte runs: indexed by the next HUFF_RUN_BITS stream bits, it gives every
// code that lies whole in those bits, up to three: their bytes in bits 0-23, first lowest
// (the escape leaf as byte 0, which is what a byte read keeps of it), and how many there are
// in bits 24-31. So a reader can store an entry's four bytes as they stand and step on by its
// top byte. The codes' total length is in `huffRunLengths`.
constexpr int HUFF_RUN_MAX_CODES = 3;
constexpr int HUFF_RUN_BITS = 13;
struct huffstatictables_t {
  uint16_t code[256];
  uint8_t length[256];
  int32_t longest;
  uint16_t decode[1 << HUFF_TABLE_BITS];
  uint32_t runs[1 << HUFF_RUN_BITS];
};
extern const huffstatictables_t huffStaticTables;
// Lengths at each index, in records of their own: the first code's (what `decode` gives), for
// byte reads, and the run's (what `runs` gives), for bulk reads. A read's look-up of its
// length lies on the chain from one look-up to the next, and a load from a base and an
// unscaled index with no displacement comes a cycle sooner than one from a field of the
// tables above.
struct hufffirstlengths_t {
  uint8_t length[1 << HUFF_TABLE_BITS];
};
extern const hufffirstlengths_t huffFirstLengths;
struct huffrunlengths_t {
  uint8_t length[1 << HUFF_RUN_BITS];
};
extern const huffrunlengths_t huffRunLengths;
const huffstatictables_t* Huff_StaticTables();

extern const int32_t huffFrequencies[256];

// The adaptive transform of a message's bytes from offset on, in place: a 16-bit big-endian
// count, then the bytes coded by a fresh coder that adapts as it goes. Compressing refuses
// (false, the message unchanged and hasOverflowed set) when the result would not fit the
// buffer or the count does not fit 16 bits.
bool Huffman_CompressMessage(msg_t* message, int offset);
void Huffman_ExpandMessage(msg_t* message, int offset);
