// Reader of pk3 archives (zip files without multi-disk or 64-bit extensions): finds the
// end record, walks the central directory, checks a member's local header against its
// directory record and delivers its bytes, stored or deflated (zlib raw inflate), with the
// CRC-32 checked as they are read. It raises no errors and prints nothing: every failure
// is a result code, or a null reader.
#pragma once

#include <cstdio>

#include "common/shared.h"

enum zipresult_t : int {
  ZIP_OK = 0,
  ZIP_ERRNO = -1,  // a C library seek or read failed (also: the archive ends early)
  ZIP_END_OF_LIST = -100,
  ZIP_PARAM_ERROR = -102,
  ZIP_BAD_ZIPFILE = -103,
  ZIP_INTERNAL_ERROR = -104,
  ZIP_CRC_ERROR = -105,  // the member's bytes do not match its CRC-32
};
// Member reads may also give zlib's negative codes.

struct zipmemberinfo_t {
  uint32_t versionMadeBy;
  uint32_t versionNeeded;
  uint32_t flags;
  uint32_t method;
  uint32_t dosDate;
  uint32_t crc;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint32_t nameLength;
  uint32_t extraLength;
  uint32_t commentLength;
  uint32_t diskNumber;
  uint32_t internalAttributes;
  uint32_t externalAttributes;
  // The DOS date broken down; month counts from 0.
  uint32_t seconds;
  uint32_t minutes;
  uint32_t hours;
  uint32_t day;
  uint32_t month;
  uint32_t year;
};

struct zipmemberstate_t;

struct zipreader_t {
  FILE* stream;
  uint32_t memberCount;
  uint32_t commentLength;
  uint32_t prefixBytes;  // bytes in front of the archive proper, added to every position
  uint32_t memberNumber;
  uint32_t memberDirPos;  // relative to the archive proper
  int memberValid;
  uint32_t endRecordPos;
  uint32_t dirSize;
  uint32_t dirOffset;
  zipmemberinfo_t memberInfo;
  uint32_t memberLocalOffset;
  zipmemberstate_t* open;
  // Where the stream stands (-1: unknown), so that reads in order need no seek.
  int64_t streamPos;
  // A window of the central directory, so that walking it costs one read per window.
  uint8_t* window;
  uint32_t windowStart;
  uint32_t windowLength;
};

zipreader_t* Zip_Open(const char* osPath);
// Takes over a stream opened for reading (closed again when the archive is refused).
zipreader_t* Zip_OpenStream(FILE* stream);
// A new reader on a new stream of the path, with a copy of the reader's directory state
// and no member open; null when the path does not open.
zipreader_t* Zip_Reopen(const char* osPath, const zipreader_t* from);
int Zip_Close(zipreader_t* reader);
int Zip_GlobalInfo(zipreader_t* reader, uint32_t* memberCount, uint32_t* commentLength);

int Zip_FirstMember(zipreader_t* reader);
int Zip_NextMember(zipreader_t* reader);
// The selected member's record. Each buffer may be null; a name that does not fit is cut
// and still terminated (its full length is in info->nameLength).
int Zip_MemberInfo(zipreader_t* reader, zipmemberinfo_t* info, char* name, uint32_t nameSize, void* extra,
                   uint32_t extraSize, char* comment, uint32_t commentSize);
int Zip_GetDirPos(zipreader_t* reader, uint32_t* position);
int Zip_SetDirPos(zipreader_t* reader, uint32_t position);
// Selects a member by name (mode 1: case-sensitive, else 'a' to 'z' folded); not found
// keeps the previous selection and gives ZIP_END_OF_LIST.
int Zip_FindMember(zipreader_t* reader, const char* name, int caseMode);
int Zip_CompareNames(const char* a, const char* b, int caseMode);

int Zip_OpenMember(zipreader_t* reader);
// Bytes produced (0 at the end of the member), or a negative code. The read that reaches
// the member's end gives ZIP_CRC_ERROR instead when the bytes do not match the CRC-32;
// an error sticks until the member is closed.
int Zip_ReadMember(zipreader_t* reader, void* buffer, uint32_t length);
int Zip_CloseMember(zipreader_t* reader);
int Zip_MemberTell(zipreader_t* reader);
int Zip_MemberEof(zipreader_t* reader);
// Reads up to size bytes of the open member's local extra field; the count or a code.
int Zip_LocalExtra(zipreader_t* reader, void* buffer, uint32_t size);
// The archive comment, cut to size - 1 and terminated; its length or a code.
int Zip_Comment(zipreader_t* reader, char* buffer, uint32_t size);
