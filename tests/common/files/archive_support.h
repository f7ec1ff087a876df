// Helpers for archive and filesystem tests: running the standard tools that serve as
// independent peers (zip, unzip, python3, openssl), and a byte-level zip writer for the
// damaged archives those tools refuse to make. The writer follows the zip record layout
// on its own, so a layout mistake in the engine's reader shows up against it.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace test {

// Runs a shell command and gives its standard output; an exit status above worstExit
// fails the test (unzip, for one, exits 1 after mere warnings).
inline std::string RunCommand(const std::string& command, int worstExit = 0) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run: " << command;
    return output;
  }
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
    output.append(chunk, n);
  }
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= worstExit) << "command failed: " << command;
  return output;
}

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

inline std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Text that deflates well but not trivially.
inline std::string SampleText(size_t n, unsigned seed) {
  static const char* words[] = {"pak ", "member ", "arena ", "level ", "shader ", "\n", "script ", "bot "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % 8];
  s.resize(n);
  return s;
}

inline std::string RawDeflate(const std::string& data, int level = 9) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline uint32_t Crc32(const std::string& data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// A zip archive written byte by byte. Every field of a member can be overridden to make
// the damaged records the tests need.
struct ZipBuilder {
  struct Member {
    std::string name;
    std::string data;
    uint16_t method = 8;
    uint16_t flags = 0;
    // Overrides for the directory record (and, unless localDiffers, the local header).
    int64_t crc = -1;
    int64_t compressedSize = -1;
    int64_t uncompressedSize = -1;
    int localMethod = -1;  // a different method in the local header only
    bool zeroLocalSizes = false;  // what a streaming writer leaves in the local header
  };
  std::vector<Member> members;
  std::string prefix;
  std::string comment;
  uint16_t diskNumber = 0;
  int countOnDiskDelta = 0;

  Member& Add(const std::string& name, const std::string& data, uint16_t method = 8) {
    members.push_back({});
    members.back().name = name;
    members.back().data = data;
    members.back().method = method;
    return members.back();
  }

  static void Put16(std::string* out, uint32_t v) {
    out->push_back(static_cast<char>(v & 0xFF));
    out->push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  static void Put32(std::string* out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
  }

  std::string Build() const {
    std::string archive;
    std::string directory;
    for (const Member& m : members) {
      const std::string packed = m.method == 8 ? RawDeflate(m.data) : m.data;
      const uint32_t crc = m.crc >= 0 ? static_cast<uint32_t>(m.crc) : Crc32(m.data);
      const uint32_t csize = m.compressedSize >= 0 ? static_cast<uint32_t>(m.compressedSize)
                                                   : static_cast<uint32_t>(packed.size());
      const uint32_t usize = m.uncompressedSize >= 0 ? static_cast<uint32_t>(m.uncompressedSize)
                                                     : static_cast<uint32_t>(m.data.size());
      const uint32_t localOffset = static_cast<uint32_t>(archive.size());
      Put32(&archive, 0x04034b50);
      Put16(&archive, 20);
      Put16(&archive, m.flags);
      Put16(&archive, m.localMethod >= 0 ? static_cast<uint32_t>(m.localMethod) : m.method);
      Put32(&archive, 0x21000000);  // 1996-08-01 00:00
      Put32(&archive, m.zeroLocalSizes ? 0 : crc);
      Put32(&archive, m.zeroLocalSizes ? 0 : csize);
      Put32(&archive, m.zeroLocalSizes ? 0 : usize);
      Put16(&archive, static_cast<uint32_t>(m.name.size()));
      Put16(&archive, 0);
      archive += m.name;
      archive += packed;
      if (m.flags & 8) {
        Put32(&archive, 0x08074b50);
        Put32(&archive, crc);
        Put32(&archive, csize);
        Put32(&archive, usize);
      }

      Put32(&directory, 0x02014b50);
      Put16(&directory, 0x031E);
      Put16(&directory, 20);
      Put16(&directory, m.flags);
      Put16(&directory, m.method);
      Put32(&directory, 0x21000000);
      Put32(&directory, crc);
      Put32(&directory, csize);
      Put32(&directory, usize);
      Put16(&directory, static_cast<uint32_t>(m.name.size()));
      Put16(&directory, 0);
      Put16(&directory, 0);
      Put16(&directory, 0);
      Put16(&directory, 0);
      Put32(&directory, 0);
      Put32(&directory, localOffset);
      directory += m.name;
    }
    const uint32_t dirOffset = static_cast<uint32_t>(archive.size());
    archive += directory;
    Put32(&archive, 0x06054b50);
    Put16(&archive, diskNumber);
    Put16(&archive, 0);
    Put16(&archive, static_cast<uint32_t>(static_cast<int>(members.size()) + countOnDiskDelta));
    Put16(&archive, static_cast<uint32_t>(members.size()));
    Put32(&archive, static_cast<uint32_t>(directory.size()));
    Put32(&archive, dirOffset);
    Put16(&archive, static_cast<uint32_t>(comment.size()));
    archive += comment;
    return prefix + archive;
  }
};

}  // namespace test
