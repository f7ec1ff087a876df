// The print path: capture, the console-log ring and the developer print.
#include <gtest/gtest.h>

#include <string>

#include "common/common.h"
#include "common/cvar.h"
#include "common/print.h"
#include "support/engine_fixture.h"

namespace {

// Covers three places printed text can go: a capture buffer, the console-log ring and the
// developer print. Flush appends each piece it is handed to flushed in brackets, so a comparison
// shows where the text was split as well as what it said. TakeAll empties the ring piece by piece
// into one string. Both flushed and the ring outlive a test, so tests that compare their content
// clear them first.
std::string flushed;
void Flush(char* buffer) { flushed += std::string("[") + buffer + "]"; }

std::string TakeAll() {
  std::string out;
  char piece[1024];
  int n;
  while ((n = ConLog_Take(piece, sizeof(piece))) > 0) {
    out.append(piece, n);
  }
  return out;
}

}  // namespace

TEST(PrintCapture, FlushesBeforeOverflowing) {
  char buffer[100];
  flushed.clear();
  Com_BeginPrintCapture(buffer, sizeof(buffer), Flush);
  Com_Print("%s", std::string(60, 'a').c_str());
  // 60 + 50 characters exceed the 100-byte buffer, so the first text is flushed whole and the
  // second starts an empty buffer.
  Com_Print("%s", std::string(50, 'b').c_str());
  EXPECT_EQ(flushed, "[" + std::string(60, 'a') + "]");
  EXPECT_EQ(std::string(buffer), std::string(50, 'b'));
  Com_EndPrintCapture();
  EXPECT_EQ(flushed, "[" + std::string(60, 'a') + "][" + std::string(50, 'b') + "]");
}

TEST(PrintCapture, LongTextGoesOutInPieces) {
  // Ten bytes hold nine characters and the terminator, so the 21 characters go out as 9, 9 and 3.
  char buffer[10];
  flushed.clear();
  Com_BeginPrintCapture(buffer, sizeof(buffer), Flush);
  Com_Print("0123456789abcdefghijk");
  Com_EndPrintCapture();
  EXPECT_EQ(flushed, "[012345678][9abcdefgh][ijk]");
}

TEST(PrintCapture, IncompleteArgumentsChangeNothing) {
  char buffer[10] = "keep";
  Com_BeginPrintCapture(buffer, 0, Flush);
  Com_BeginPrintCapture(nullptr, 10, Flush);
  Com_BeginPrintCapture(buffer, 10, nullptr);
  EXPECT_STREQ(buffer, "keep");
}

TEST(ConsoleLogRing, FullRingDropsWholeOldLines) {
  ConLog_Clear();
  const std::string line = std::string(99, 'x') + "\n";
  // Stops with less than one line of room, so the next append has to drop old text.
  while (ConLog_Free() >= 100) {
    ASSERT_EQ(ConLog_Append(line.c_str()), 100);
  }
  EXPECT_EQ(ConLog_Used() + ConLog_Free(), CONLOG_SIZE - 1);
  const std::string newest = std::string(99, 'n') + "\n";
  EXPECT_EQ(ConLog_Append(newest.c_str()), 100);
  const std::string all = TakeAll();
  // Every line is 100 long; a remainder would mean that part of a line was left behind.
  EXPECT_EQ(all.size() % 100, 0u);
  EXPECT_EQ(all.substr(all.size() - 100), newest);
  EXPECT_EQ(all.substr(0, 100), line);
}

TEST(ConsoleLogRing, WrappedContentComesOutInOrder) {
  ConLog_Clear();
  std::string expected;
  for (int i = 0; i < 700; i++) {
    const std::string text = "line " + std::to_string(i) + " " + std::string(40, 'a' + i % 26) + "\n";
    ConLog_Append(text.c_str());
    expected += text;
  }
  const std::string all = TakeAll();
  ASSERT_LE(all.size(), static_cast<size_t>(CONLOG_SIZE - 1));
  // What survives must be the tail of everything written, and the next check wants it to begin at
  // a line's start.
  EXPECT_EQ(all, expected.substr(expected.size() - all.size()));
  EXPECT_EQ(all.rfind("line ", 0), 0u);
}

TEST(ConsoleLogRing, TextLongerThanTheRingIsNotKept) {
  ConLog_Clear();
  // One character more than the ring can hold, since its capacity is CONLOG_SIZE - 1.
  const std::string huge(CONLOG_SIZE, 'h');
  EXPECT_EQ(ConLog_Append(huge.c_str()), 0);
  EXPECT_EQ(ConLog_Used(), 0);
}

TEST(DevPrint, SilentWithoutDeveloper) {
  test::StartCoreServices();
  com_developer = Cvar_Get("developer", "0", 0);
  ConLog_Clear();
  Com_DevPrint("hidden\n");
  EXPECT_EQ(ConLog_Used(), 0);
  Cvar_SetForced("developer", "1");
  Com_DevPrint("shown %d\n", 1);
  EXPECT_EQ(TakeAll(), "shown 1\n");
}
