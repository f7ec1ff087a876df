// The zip archive reader behind pk3 files: end record search, central directory walk,
// local header checks and member reads through zlib's raw inflate. Every length and
// position comes from the archive, so each is checked before it is used; a member's bytes
// are checked against its CRC-32 as they are delivered.
#include "common/files/unzip.h"

#include <zlib.h>

#include <climits>
#include <cstring>

#include "common/memory/zone.h"
#include "common/lib/endian.h"

// The state of the one member a reader has open.
struct zipmemberstate_t {
  // Allocated for stored and deflated members alike, and freed by Zip_CloseMember.
  uint8_t* input;  // INPUT_BLOCK bytes of compressed data
  // Also used for stored members: next_in/avail_in hold the input, total_out the count.
  z_stream inflater;
  uint64_t nextInputPos;  // file position of the next compressed bytes
  // Set only for deflated members, so that Zip_CloseMember does not call inflateEnd on a stream
  // that was never initialised.
  int inflaterReady;
  uint64_t localExtraOffset;  // file position of the local extra field
  uint32_t localExtraLength;
  // How much of the extra field Zip_LocalExtra has handed out; the next call goes on from here.
  uint32_t localExtraRead;
  // Compressed bytes not yet read from the file. It drops by a whole block at each refill, before
  // inflate has used that block.
  uint32_t compressedLeft;
  // Bytes still owed to the caller; zero marks the end of the member and triggers the CRC
  // comparison.
  uint32_t uncompressedLeft;
  uint32_t method;
  uint32_t crc;
  uint32_t expectedCrc;
  int failure;  // a damaged member keeps giving its first error
};

namespace {

// The signatures are written as LE_Read32 returns them: the file bytes 50 4B 05 06 give
// 0x06054b50.
constexpr uint32_t SIG_END_RECORD = 0x06054b50;
constexpr uint32_t SIG_CENTRAL_RECORD = 0x02014b50;
constexpr uint32_t SIG_LOCAL_HEADER = 0x04034b50;
constexpr uint32_t END_RECORD_SIZE = 22;
constexpr uint32_t CENTRAL_RECORD_SIZE = 46;
constexpr uint32_t LOCAL_HEADER_SIZE = 30;
// The end record may be followed by a comment, so the search goes back from the end of the file,
// by at most this many bytes.
constexpr uint64_t END_SEARCH_LIMIT = 0xFFFF;
constexpr uint32_t END_SEARCH_STEP = 1024;
constexpr uint32_t INPUT_BLOCK = 65536;
constexpr uint32_t WINDOW_SIZE = 16384;
constexpr uint32_t FLAG_DATA_DESCRIPTOR = 8;
constexpr uint32_t METHOD_STORED = 0;
constexpr uint32_t METHOD_DEFLATED = 8;

// The high half holds the date and the low half the time, with seconds in steps of two. A low half
// of 0x5C30 gives 11 hours, 33 minutes and 2 * 16 = 32 seconds. Months come out as 0 to 11 for the
// valid range, and a stored month of 0 also gives 0 instead of wrapping below zero.
void Zip_DosDate(zipmemberinfo_t* info) {
  const uint32_t date = info->dosDate >> 16;
  const uint32_t time = info->dosDate & 0xFFFF;
  info->day = date & 0x1F;
  const uint32_t month = (date >> 5) & 0xF;
  info->month = month ? month - 1 : 0;
  info->year = ((date >> 9) & 0x7F) + 1980;
  info->hours = time >> 11;
  info->minutes = (time >> 5) & 0x3F;
  info->seconds = 2 * (time & 0x1F);
}

// Reads up to length bytes at a file position; the count read.
size_t ReadSome(zipreader_t* reader, uint64_t position, void* buffer, size_t length) {
  if (position > static_cast<uint64_t>(INT64_MAX)) {
    return 0;
  }
  // streamPos remembers where the stream stands, so reads that follow each other need no seek. A
  // value of -1 means unknown and forces one.
  if (reader->streamPos != static_cast<int64_t>(position)) {
    if (fseeko(reader->stream, static_cast<off_t>(position), SEEK_SET) != 0) {
      reader->streamPos = -1;
      return 0;
    }
    reader->streamPos = static_cast<int64_t>(position);
  }
  const size_t got = fread(buffer, 1, length, reader->stream);
  // After a short read the position is no longer relied on; the seek this forces also clears the
  // stream's end-of-file state.
  reader->streamPos = got == length ? reader->streamPos + static_cast<int64_t>(got) : -1;
  return got;
}

// All or nothing: a short read is a failure, although part of the buffer may already be
// overwritten.
bool ReadAt(zipreader_t* reader, uint64_t position, void* buffer, size_t length) {
  return ReadSome(reader, position, buffer, length) == length;
}

// Reads directory bytes at a position relative to the archive proper. A walk through the
// directory reads it a window at a time; a lone record (a member selected by position)
// is read by itself.
bool ReadDirectory(zipreader_t* reader, uint64_t position, void* buffer, uint32_t length, bool walking) {
  // Without a walk an existing window is still used, which lets Zip_MemberInfo take its record
  // from the window of a walk in progress. Requests larger than the window always go straight to
  // the file.
  if (length > WINDOW_SIZE || !(walking || reader->window)) {
    return ReadAt(reader, reader->prefixBytes + position, buffer, length);
  }
  if (position > UINT32_MAX) {
    return false;
  }
  // The whole request must lie inside the window, otherwise it is refilled starting at the
  // request. With a window of 16384 bytes from 1000, a 46-byte record at 17350 would end at 17396,
  // past 17384, so the new window starts at 17350.
  if (!reader->window || position < reader->windowStart ||
      position + length > static_cast<uint64_t>(reader->windowStart) + reader->windowLength) {
    if (!reader->window) {
      reader->window = static_cast<uint8_t*>(Z_Malloc(WINDOW_SIZE));
    }
    reader->windowStart = static_cast<uint32_t>(position);
    reader->windowLength =
        static_cast<uint32_t>(ReadSome(reader, reader->prefixBytes + position, reader->window, WINDOW_SIZE));
    // A window cut short by the end of the file is fine as long as it covers this request.
    if (reader->windowLength < length) {
      return false;
    }
  }
  memcpy(buffer, reader->window + (position - reader->windowStart), length);
  return true;
}

// Reads a variable part of a directory record into a text buffer, cut to size - 1 and
// terminated, skipping it when no buffer is given.
bool ReadDirectoryText(zipreader_t* reader, uint64_t position, uint32_t length, char* text, uint32_t size,
                       bool walking) {
  if (!text || size == 0) {
    return true;
  }
  // Leaves room for the terminator: a 300-byte name in a 256-byte buffer is cut to 255 bytes.
  const uint32_t n = length < size ? length : size - 1;
  if (n && !ReadDirectory(reader, position, text, n, walking)) {
    return false;
  }
  text[n] = '\0';
  return true;
}

// The end record's file position; 0 when it is not found.
uint64_t Zip_FindEndRecord(zipreader_t* reader) {
  if (fseeko(reader->stream, 0, SEEK_END) != 0) {
    return 0;
  }
  const off_t end = ftello(reader->stream);
  // The seek to the end went round ReadSome, so the remembered position no longer holds.
  reader->streamPos = -1;
  if (end < 0) {
    return 0;
  }
  const uint64_t size = static_cast<uint64_t>(end);
  const uint64_t maxBack = size < END_SEARCH_LIMIT ? size : END_SEARCH_LIMIT;
  uint8_t window[END_SEARCH_STEP + 4];
  uint64_t back = 4;
  while (back < maxBack) {
    // Each window is four bytes longer than the step, so neighbours overlap and a signature lying
    // across the border is still found. The first pass has back at 1028, the second at 2052, and
    // both cover the bytes from 1028 to 1024 before the end.
    back = back + END_SEARCH_STEP > maxBack ? maxBack : back + END_SEARCH_STEP;
    const uint64_t readPos = size - back;
    const size_t readSize = static_cast<size_t>(size - readPos < sizeof(window) ? size - readPos : sizeof(window));
    if (!ReadAt(reader, readPos, window, readSize)) {
      return 0;
    }
    // Starts at readSize - 4, the last place where four bytes fit, and goes down, so the signature
    // nearest the end of the file wins. The loop above needs more than four bytes of file, so the
    // subtraction cannot wrap.
    for (size_t i = readSize - 3; i-- > 0;) {
      if (LE_Read32(window + i) == SIG_END_RECORD) {
        return readPos + i;
      }
    }
  }
  return 0;
}

// Reads the directory record at a position: its fields, and the variable parts asked for.
int Zip_ReadDirRecord(zipreader_t* reader, uint64_t position, zipmemberinfo_t* info, uint32_t* localOffset,
                      char* name, uint32_t nameSize, void* extra, uint32_t extraSize, char* comment,
                      uint32_t commentSize, bool walking) {
  uint8_t record[CENTRAL_RECORD_SIZE];
  if (!ReadDirectory(reader, position, record, CENTRAL_RECORD_SIZE, walking)) {
    return ZIP_ERRNO;
  }
  if (LE_Read32(record) != SIG_CENTRAL_RECORD) {
    return ZIP_BAD_ZIPFILE;
  }
  zipmemberinfo_t fields{};
  fields.versionMadeBy = LE_Read16(record + 4);
  fields.versionNeeded = LE_Read16(record + 6);
  fields.flags = LE_Read16(record + 8);
  fields.method = LE_Read16(record + 10);
  fields.dosDate = LE_Read32(record + 12);
  fields.crc = LE_Read32(record + 16);
  fields.compressedSize = LE_Read32(record + 20);
  fields.uncompressedSize = LE_Read32(record + 24);
  fields.nameLength = LE_Read16(record + 28);
  fields.extraLength = LE_Read16(record + 30);
  fields.commentLength = LE_Read16(record + 32);
  fields.diskNumber = LE_Read16(record + 34);
  fields.internalAttributes = LE_Read16(record + 36);
  fields.externalAttributes = LE_Read32(record + 38);
  Zip_DosDate(&fields);
  if (info) {
    *info = fields;
  }
  if (localOffset) {
    *localOffset = LE_Read32(record + 42);
  }

  // Name, extra field and comment follow the fixed part in that order. The position moves on by
  // the recorded lengths, even when a part is cut or skipped: a record at 1000 with a 12-byte name
  // and a 4-byte extra field has them at 1046 and 1058, and its comment at 1062.
  uint64_t at = position + CENTRAL_RECORD_SIZE;
  if (!ReadDirectoryText(reader, at, fields.nameLength, name, nameSize, walking)) {
    return ZIP_ERRNO;
  }
  at += fields.nameLength;
  if (extra && extraSize) {
    // Extra data is binary, so it is cut to the full buffer size and gets no terminator.
    const uint32_t n = fields.extraLength < extraSize ? fields.extraLength : extraSize;
    if (n && !ReadDirectory(reader, at, extra, n, walking)) {
      return ZIP_ERRNO;
    }
  }
  at += fields.extraLength;
  if (!ReadDirectoryText(reader, at, fields.commentLength, comment, commentSize, walking)) {
    return ZIP_ERRNO;
  }
  return ZIP_OK;
}

// Makes the record at this position the selected member. A failure clears memberValid, which the
// calls that need a selected member test first, so half-read fields are not used.
int SelectRecord(zipreader_t* reader, uint64_t position, bool walking) {
  if (position > UINT32_MAX) {
    reader->memberValid = 0;
    return ZIP_BAD_ZIPFILE;
  }
  reader->memberDirPos = static_cast<uint32_t>(position);
  const int err = Zip_ReadDirRecord(reader, position, &reader->memberInfo, &reader->memberLocalOffset, nullptr, 0,
                                    nullptr, 0, nullptr, 0, walking);
  reader->memberValid = err == ZIP_OK;
  return err;
}

// Compares the open candidate's local header with its directory record; on success gives
// the file positions of its extra field and of its data.
int Zip_CheckLocalHeader(zipreader_t* reader, uint64_t* extraOffset, uint32_t* extraLength, uint64_t* dataStart) {
  const zipmemberinfo_t& info = reader->memberInfo;
  // Offsets in the directory count from the start of the archive proper, so any bytes in front of
  // it are added here.
  const uint64_t headerPos = static_cast<uint64_t>(reader->prefixBytes) + reader->memberLocalOffset;
  uint8_t header[LOCAL_HEADER_SIZE];
  if (!ReadAt(reader, headerPos, header, LOCAL_HEADER_SIZE)) {
    return ZIP_ERRNO;
  }
  if (LE_Read32(header) != SIG_LOCAL_HEADER) {
    return ZIP_BAD_ZIPFILE;
  }
  const uint32_t method = LE_Read16(header + 8);
  if (method != info.method || (method != METHOD_STORED && method != METHOD_DEFLATED)) {
    return ZIP_BAD_ZIPFILE;
  }
  // With this flag the real CRC and sizes come after the data and the local header need not hold
  // them, so only the directory's values can be used.
  if (!(info.flags & FLAG_DATA_DESCRIPTOR)) {
    if (LE_Read32(header + 14) != info.crc || LE_Read32(header + 18) != info.compressedSize ||
        LE_Read32(header + 22) != info.uncompressedSize) {
      return ZIP_BAD_ZIPFILE;
    }
  }
  const uint32_t nameLength = LE_Read16(header + 26);
  if (nameLength != info.nameLength) {
    return ZIP_BAD_ZIPFILE;
  }
  *extraLength = LE_Read16(header + 28);
  *extraOffset = headerPos + LOCAL_HEADER_SIZE + nameLength;
  *dataStart = *extraOffset + *extraLength;
  return ZIP_OK;
}

// Widened before the multiplication, so the product is not computed in zlib's narrower uInt.
voidpf ZoneAlloc(voidpf, uInt items, uInt size) { return Z_Malloc(static_cast<size_t>(items) * size); }

void ZoneFree(voidpf, voidpf address) { Z_Free(address); }

// Stores the code so that later Zip_ReadMember calls return it without touching the stream again.
int Fail(zipmemberstate_t* state, int code) {
  state->failure = code;
  return code;
}

}  // namespace

// Takes ownership of the stream: it is closed here on failure and by Zip_Close later. The checks
// run on a local reader, so a file that is refused needs no zone memory.
zipreader_t* Zip_OpenStream(FILE* stream) {
  if (!stream) {
    return nullptr;
  }
  zipreader_t probe{};
  probe.stream = stream;
  probe.streamPos = -1;
  const uint64_t endPos = Zip_FindEndRecord(&probe);
  uint8_t record[END_RECORD_SIZE];
  // Positions are kept in 32 bits, so an end record beyond that range is refused.
  if (endPos == 0 || endPos > UINT32_MAX || !ReadAt(&probe, endPos, record, END_RECORD_SIZE)) {
    fclose(stream);
    return nullptr;
  }
  const uint32_t disk = LE_Read16(record + 4);
  const uint32_t dirDisk = LE_Read16(record + 6);
  const uint32_t countOnDisk = LE_Read16(record + 8);
  const uint32_t count = LE_Read16(record + 10);
  const uint32_t dirSize = LE_Read32(record + 12);
  const uint32_t dirOffset = LE_Read32(record + 16);
  // Archives split over several disks are refused. The directory must end at or before the end
  // record; the sum is made in 64 bits so that large values cannot wrap past the test.
  if (countOnDisk != count || disk != 0 || dirDisk != 0 ||
      endPos < static_cast<uint64_t>(dirOffset) + static_cast<uint64_t>(dirSize)) {
    fclose(stream);
    return nullptr;
  }
  auto* reader = static_cast<zipreader_t*>(Z_Malloc(sizeof(zipreader_t)));
  *reader = probe;
  reader->memberCount = count;
  reader->commentLength = LE_Read16(record + 20);
  reader->endRecordPos = static_cast<uint32_t>(endPos);
  reader->dirSize = dirSize;
  reader->dirOffset = dirOffset;
  // Whatever the recorded offset and size leave over is data in front of the archive: an end
  // record at 5000 with offset 4000 and size 800 gives 200. The test above keeps this from going
  // below zero.
  reader->prefixBytes = static_cast<uint32_t>(endPos - dirOffset - dirSize);
  return reader;
}

// A failed fopen passes null on, which Zip_OpenStream answers with null.
zipreader_t* Zip_Open(const char* osPath) { return Zip_OpenStream(fopen(osPath, "rb")); }

// Copies the directory facts and the selected member, which saves the search for the end record.
// Nothing is checked again, so osPath must name the same archive that from was opened on.
zipreader_t* Zip_Reopen(const char* osPath, const zipreader_t* from) {
  if (!from) {
    return nullptr;
  }
  FILE* stream = fopen(osPath, "rb");
  if (!stream) {
    return nullptr;
  }
  auto* reader = static_cast<zipreader_t*>(Z_Malloc(sizeof(zipreader_t)));
  *reader = *from;
  reader->stream = stream;
  // The open member and the window belong to the other reader; keeping the pointers would have
  // both readers free the same memory.
  reader->open = nullptr;
  reader->streamPos = -1;
  reader->window = nullptr;
  reader->windowStart = 0;
  reader->windowLength = 0;
  return reader;
}

int Zip_Close(zipreader_t* reader) {
  if (!reader) {
    return ZIP_PARAM_ERROR;
  }
  // The member goes first, since closing it needs the reader that is freed below.
  if (reader->open) {
    Zip_CloseMember(reader);
  }
  fclose(reader->stream);
  if (reader->window) {
    Z_Free(reader->window);
  }
  Z_Free(reader);
  return ZIP_OK;
}

int Zip_GlobalInfo(zipreader_t* reader, uint32_t* memberCount, uint32_t* commentLength) {
  if (!reader) {
    return ZIP_PARAM_ERROR;
  }
  if (memberCount) {
    *memberCount = reader->memberCount;
  }
  if (commentLength) {
    *commentLength = reader->commentLength;
  }
  return ZIP_OK;
}

int Zip_FirstMember(zipreader_t* reader) {
  if (!reader) {
    return ZIP_PARAM_ERROR;
  }
  reader->memberNumber = 0;
  return SelectRecord(reader, reader->dirOffset, true);
}

int Zip_NextMember(zipreader_t* reader) {
  if (!reader) {
    return ZIP_PARAM_ERROR;
  }
  // The last member stays selected when the list ends, so it can still be opened.
  if (!reader->memberValid || reader->memberNumber + 1 >= reader->memberCount) {
    // The walk is over: its window goes until the next one.
    if (reader->window) {
      Z_Free(reader->window);
    }
    reader->window = nullptr;
    reader->windowLength = 0;
    return ZIP_END_OF_LIST;
  }
  const zipmemberinfo_t& info = reader->memberInfo;
  // Summed in 64 bits; SelectRecord refuses a result that does not fit in 32.
  const uint64_t next = static_cast<uint64_t>(reader->memberDirPos) + CENTRAL_RECORD_SIZE + info.nameLength +
                        info.extraLength + info.commentLength;
  reader->memberNumber++;
  return SelectRecord(reader, next, true);
}

// Reads the record again because the selection keeps only the fixed fields, not the name, extra
// field or comment.
int Zip_MemberInfo(zipreader_t* reader, zipmemberinfo_t* info, char* name, uint32_t nameSize, void* extra,
                   uint32_t extraSize, char* comment, uint32_t commentSize) {
  if (!reader || !reader->memberValid) {
    return ZIP_PARAM_ERROR;
  }
  return Zip_ReadDirRecord(reader, reader->memberDirPos, info, nullptr, name, nameSize, extra, extraSize, comment,
                           commentSize, false);
}

int Zip_GetDirPos(zipreader_t* reader, uint32_t* position) {
  if (!reader || !position) {
    return ZIP_PARAM_ERROR;
  }
  *position = reader->memberDirPos;
  return ZIP_OK;
}

// Takes a position from Zip_GetDirPos. The member number is left as it was, so only the selection
// moves.
int Zip_SetDirPos(zipreader_t* reader, uint32_t position) {
  if (!reader) {
    return ZIP_PARAM_ERROR;
  }
  return SelectRecord(reader, position, false);
}

// Mode 1 compares exactly; any other mode folds the letters a to z to upper case first. Bytes
// compare as unsigned, so those above 127 sort after ASCII.
int Zip_CompareNames(const char* a, const char* b, int caseMode) {
  for (;; a++, b++) {
    int ca = static_cast<unsigned char>(*a);
    int cb = static_cast<unsigned char>(*b);
    if (caseMode != 1) {
      ca = ca >= 'a' && ca <= 'z' ? ca - 32 : ca;
      cb = cb >= 'a' && cb <= 'z' ? cb - 32 : cb;
    }
    if (ca != cb) {
      return ca < cb ? -1 : 1;
    }
    if (!ca) {
      return 0;
    }
  }
}

// Walks the directory from the start. A match stays selected; otherwise the earlier selection is
// put back. A member must already be selected, or the search ends at once with ZIP_END_OF_LIST.
int Zip_FindMember(zipreader_t* reader, const char* name, int caseMode) {
  constexpr uint32_t NAME_SIZE = 256;
  if (!reader || !name || strlen(name) >= NAME_SIZE) {
    return ZIP_PARAM_ERROR;
  }
  if (!reader->memberValid) {
    return ZIP_END_OF_LIST;
  }
  const uint32_t savedNumber = reader->memberNumber;
  const uint32_t savedPos = reader->memberDirPos;
  const zipmemberinfo_t savedInfo = reader->memberInfo;
  const uint32_t savedLocal = reader->memberLocalOffset;

  for (int err = Zip_FirstMember(reader); err == ZIP_OK; err = Zip_NextMember(reader)) {
    char current[NAME_SIZE];
    if (Zip_MemberInfo(reader, nullptr, current, NAME_SIZE, nullptr, 0, nullptr, 0) != ZIP_OK) {
      break;
    }
    // Longer names arrive cut to 255 bytes and could then equal a 255-byte search name, so the
    // recorded length is tested as well.
    if (reader->memberInfo.nameLength < NAME_SIZE && Zip_CompareNames(current, name, caseMode) == 0) {
      return ZIP_OK;
    }
  }
  reader->memberNumber = savedNumber;
  reader->memberDirPos = savedPos;
  reader->memberInfo = savedInfo;
  reader->memberLocalOffset = savedLocal;
  // The failed walk may have cleared this; the saved member was valid on entry, so it is valid
  // again.
  reader->memberValid = 1;
  return ZIP_END_OF_LIST;
}

int Zip_OpenMember(zipreader_t* reader) {
  if (!reader || !reader->memberValid) {
    return ZIP_PARAM_ERROR;
  }
  // Only one member can be open per reader. The old one is closed before the checks, so a failed
  // open leaves none open.
  if (reader->open) {
    Zip_CloseMember(reader);
  }
  uint64_t extraOffset = 0;
  uint32_t extraLength = 0;
  uint64_t dataStart = 0;
  const int err = Zip_CheckLocalHeader(reader, &extraOffset, &extraLength, &dataStart);
  if (err != ZIP_OK) {
    return err;
  }
  const zipmemberinfo_t& info = reader->memberInfo;
  // A stored member's data is its bytes: sizes that disagree mean a damaged record, and
  // trusting either would read past the data or wait for input that never comes.
  if (info.method == METHOD_STORED && info.compressedSize != info.uncompressedSize) {
    return ZIP_BAD_ZIPFILE;
  }

  // The fields not set below, such as failure, localExtraRead and the stream's counts, must start
  // at zero, so this code depends on Z_Malloc giving zeroed memory.
  auto* state = static_cast<zipmemberstate_t*>(Z_Malloc(sizeof(zipmemberstate_t)));
  state->input = static_cast<uint8_t*>(Z_Malloc(INPUT_BLOCK));
  if (info.method == METHOD_DEFLATED) {
    state->inflater.zalloc = ZoneAlloc;
    state->inflater.zfree = ZoneFree;
    state->inflater.opaque = nullptr;
    // Negative window bits select raw deflate, as zip members carry no zlib header or trailer.
    if (inflateInit2(&state->inflater, -MAX_WBITS) != Z_OK) {
      Z_Free(state->input);
      Z_Free(state);
      return ZIP_INTERNAL_ERROR;
    }
    state->inflaterReady = 1;
  }
  state->nextInputPos = dataStart;
  state->localExtraOffset = extraOffset;
  state->localExtraLength = extraLength;
  state->compressedLeft = info.compressedSize;
  state->uncompressedLeft = info.uncompressedSize;
  state->method = info.method;
  state->expectedCrc = info.crc;
  state->crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
  reader->open = state;
  return ZIP_OK;
}

// Gives the number of bytes delivered, 0 at the end of the member, or an error code. Unused input
// stays in the stream state between calls, so a member can be read in pieces of any size.
int Zip_ReadMember(zipreader_t* reader, void* buffer, uint32_t length) {
  if (!reader || !reader->open) {
    return ZIP_PARAM_ERROR;
  }
  zipmemberstate_t* state = reader->open;
  if (!state->input) {
    return ZIP_END_OF_LIST;
  }
  if (state->failure) {
    return state->failure;
  }
  if (length == 0) {
    return 0;
  }
  if (!buffer) {
    return ZIP_PARAM_ERROR;
  }
  // At the end this makes length 0, so the loop is skipped. An empty member takes the same path
  // and still has its CRC compared.
  if (length > state->uncompressedLeft) {
    length = state->uncompressedLeft;
  }
  // The count is returned as an int, so one call cannot deliver more than that holds.
  if (length > INT_MAX) {
    length = INT_MAX;
  }

  z_stream& z = state->inflater;
  z.next_out = static_cast<Bytef*>(buffer);
  z.avail_out = length;
  uint32_t produced = 0;
  while (produced < length) {
    // Refills only when the last block is used up, because next_in points into the same buffer.
    if (z.avail_in == 0 && state->compressedLeft > 0) {
      const uint32_t block = state->compressedLeft < INPUT_BLOCK ? state->compressedLeft : INPUT_BLOCK;
      if (!ReadAt(reader, state->nextInputPos, state->input, block)) {
        return Fail(state, ZIP_ERRNO);
      }
      state->nextInputPos += block;
      state->compressedLeft -= block;
      z.next_in = state->input;
      z.avail_in = block;
    }
    if (state->method == METHOD_STORED) {
      if (z.avail_in == 0) {
        return Fail(state, ZIP_BAD_ZIPFILE);
      }
      const uInt n = z.avail_out < z.avail_in ? z.avail_out : z.avail_in;
      memcpy(z.next_out, z.next_in, n);
      z.next_out += n;
      z.avail_out -= n;
      z.next_in += n;
      z.avail_in -= n;
      z.total_out += n;
      produced += n;
      continue;
    }
    // total_out runs over the whole member, so the difference gives what this one call to inflate
    // produced.
    const uLong before = z.total_out;
    const int err = inflate(&z, Z_SYNC_FLUSH);
    produced += static_cast<uint32_t>(z.total_out - before);
    if (err == Z_STREAM_END) {
      if (produced < length) {
        // The stream ended short of the size the directory promised.
        return Fail(state, ZIP_BAD_ZIPFILE);
      }
      break;
    }
    if (err != Z_OK) {
      // Includes Z_BUF_ERROR: the compressed data ran out before the member did.
      return Fail(state, err);
    }
  }
  if (produced) {
    state->crc = static_cast<uint32_t>(crc32(state->crc, static_cast<const Bytef*>(buffer), produced));
  }
  state->uncompressedLeft -= produced;
  // The check can only be made once the last byte is out: for 100000 bytes read as 65536 and
  // 34464, the second call makes it. On a mismatch that call returns the error instead of its
  // count, and a caller that stops early gets no check.
  if (state->uncompressedLeft == 0 && state->crc != state->expectedCrc) {
    return Fail(state, ZIP_CRC_ERROR);
  }
  return static_cast<int>(produced);
}

int Zip_CloseMember(zipreader_t* reader) {
  if (!reader || !reader->open) {
    return ZIP_PARAM_ERROR;
  }
  zipmemberstate_t* state = reader->open;
  // Only a CRC mismatch is reported again here; other failures were returned by Zip_ReadMember
  // alone.
  const int result = state->failure == ZIP_CRC_ERROR ? ZIP_CRC_ERROR : ZIP_OK;
  Z_Free(state->input);
  if (state->inflaterReady) {
    // Must come before the state is freed, since the stream that inflateEnd works on lies inside
    // it.
    inflateEnd(&state->inflater);
  }
  Z_Free(state);
  reader->open = nullptr;
  return result;
}

int Zip_MemberTell(zipreader_t* reader) {
  if (!reader || !reader->open) {
    return ZIP_PARAM_ERROR;
  }
  // Works for both methods because the stored path in Zip_ReadMember advances total_out by hand.
  return static_cast<int>(reader->open->inflater.total_out);
}

int Zip_MemberEof(zipreader_t* reader) {
  if (!reader || !reader->open) {
    return ZIP_PARAM_ERROR;
  }
  return reader->open->uncompressedLeft == 0 ? 1 : 0;
}

// A null buffer asks how much is left: after 8 of 20 bytes have been read it gives 12. Calls may
// be mixed with Zip_ReadMember, as each passes its own file position to ReadAt.
int Zip_LocalExtra(zipreader_t* reader, void* buffer, uint32_t size) {
  if (!reader || !reader->open) {
    return ZIP_PARAM_ERROR;
  }
  zipmemberstate_t* state = reader->open;
  const uint32_t left = state->localExtraLength - state->localExtraRead;
  if (!buffer) {
    return static_cast<int>(left);
  }
  const uint32_t n = size < left ? size : left;
  if (n && !ReadAt(reader, state->localExtraOffset + state->localExtraRead, buffer, n)) {
    return ZIP_ERRNO;
  }
  state->localExtraRead += n;
  return static_cast<int>(n);
}

// The comment starts right after the 22-byte end record. It is cut to size - 1, and the count
// returned leaves out the terminator.
int Zip_Comment(zipreader_t* reader, char* buffer, uint32_t size) {
  if (!reader || !buffer || size == 0) {
    return ZIP_PARAM_ERROR;
  }
  const uint32_t n = reader->commentLength < size ? reader->commentLength : size - 1;
  if (n && !ReadAt(reader, static_cast<uint64_t>(reader->endRecordPos) + END_RECORD_SIZE, buffer, n)) {
    return ZIP_ERRNO;
  }
  buffer[n] = '\0';
  return static_cast<int>(n);
}
