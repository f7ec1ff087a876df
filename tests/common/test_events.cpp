// The event rings, the event clock, the event loop's dispatch and the journal: what is
// recorded, what a replay gives back, and how damaged journal files are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/events.h"
#include "common/files/game_folder.h"
#include "common/hooks.h"
#include "common/net/net.h"
#include "common/memory/zone.h"
#include "support/engine_fixture.h"

namespace {

std::vector<std::string> recorded;
// Keeps the raw text of each "rec" command that runs, so a test can check both which lines arrived
// and in what order.
void RecordLine() { recorded.push_back(Cmd_RawLine()); }

// The command buffer and the event queues are global. Both are emptied before each test, so that
// events left by another test can't be dispatched in this one.
class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartCoreServices();
    Cbuf_Setup();
    Com_ClearEventQueues();
    Cmd_AddCommand("rec", RecordLine);
    recorded.clear();
  }
};

// The payload length counts the terminator, which is not copied but comes from the zeroed memory
// of Z_Malloc. The block goes to the queue with the event and isn't freed here.
void QueueLine(int time, const std::string& line) {
  char* copy = static_cast<char*>(Z_Malloc(line.size() + 1));
  memcpy(copy, line.c_str(), line.size());
  Com_QueueEvent(time, SYSEV_CONSOLE_LINE, 0, 0, static_cast<int>(line.size()) + 1, copy);
}

// A packet event carries the sender's address in front of the data, in one block. The payload
// length covers both parts, so "abc" with its 28 address bytes makes 31.
void QueuePacket(int time, const netaddress_t& from, const std::string& data) {
  auto* payload = static_cast<uint8_t*>(Z_Malloc(PACKET_ADDRESS_BYTES + data.size()));
  memcpy(payload, &from, PACKET_ADDRESS_BYTES);
  memcpy(payload + PACKET_ADDRESS_BYTES, data.data(), data.size());
  Com_QueueEvent(time, SYSEV_PACKET, 0, 0, PACKET_ADDRESS_BYTES + static_cast<int>(data.size()), payload);
}

// A journal record, written field by field as the file format says.
std::string Record(int time, int type, int value, int value2, const std::string& payload) {
  std::string out;
  // Six fields of four bytes make a 24-byte header, lowest byte first: time, type, two values,
  // payload length, and 1 or 0 for whether a payload follows. The cast to unsigned keeps the
  // shifts well defined for negative fields such as a type of -1.
  for (const int field : {time, type, value, value2, static_cast<int>(payload.size()), payload.empty() ? 0 : 1}) {
    for (int i = 0; i < 4; i++) {
      out += static_cast<char>((static_cast<unsigned>(field) >> (8 * i)) & 0xff);
    }
  }
  return out + payload;
}

// Reads a field back byte by byte, so the result doesn't depend on the byte order of the machine.
// at() throws on a journal that is too short instead of reading past its end.
int Little32(const std::string& data, size_t at) {
  unsigned value = 0;
  for (int i = 0; i < 4; i++) {
    value |= static_cast<unsigned>(static_cast<uint8_t>(data.at(at + i))) << (8 * i);
  }
  return static_cast<int>(value);
}

}  // namespace

TEST_F(Events, SystemRingDropsTheOldestOnOverflow) {
  test::PrintCapture capture;
  // One event more than the ring holds. With 256 places, "rec 0" is lost and "rec 1" to "rec 256"
  // remain, with a single warning.
  for (int i = 0; i < SYSTEM_EVENT_RING + 1; i++) {
    QueueLine(100 + i, "rec " + std::to_string(i));
  }
  EXPECT_EQ(capture.Text(), "Com_QueueEvent: overflow\n");
  Com_EventLoop();
  Cbuf_ExecutePending();
  ASSERT_EQ(recorded.size(), static_cast<size_t>(SYSTEM_EVENT_RING));
  EXPECT_EQ(recorded.front(), "rec 1");
  EXPECT_EQ(recorded.back(), "rec 256");
}

TEST_F(Events, EventClockPushesPendingEventsBack) {
  QueueLine(5, "rec first");
  QueueLine(6, "rec second");
  // To learn the time, the clock has to take events off the queue, and it pushes them back. The
  // third line is queued after that and must still come last, so pushed events have to be read
  // before the system ring.
  const int now = Com_EventClock();
  EXPECT_GE(now, 0);
  EXPECT_EQ(Cbuf_PendingLength(), 0);  // nothing dispatched yet
  QueueLine(7, "rec third");
  Com_EventLoop();
  Cbuf_ExecutePending();
  EXPECT_EQ(recorded, (std::vector<std::string>{"rec first", "rec second", "rec third"}));
}

TEST_F(Events, PushedRingWarnsOncePerOverflow) {
  test::PrintCapture capture;
  for (int i = 0; i < PUSHED_EVENT_RING + 5; i++) {
    eventrec_t event{};
    event.type = SYSEV_KEY;
    event.time = i;
    Com_PushEvent(&event);
  }
  EXPECT_EQ(capture.Text(), "WARNING: Com_PushEvent overflow\n");
  // Five events too many push out those with times 0 to 4, so the oldest one left has time 5. The
  // warning above still came just once.
  EXPECT_EQ(Com_NextEvent().time, 5);
  Com_ResetPushedEvents();
  EXPECT_EQ(Com_NextEvent().type, SYSEV_NONE);
}

TEST_F(Events, LoopReturnsTheTimeOfTheEmptyEventAndCapsItsPass) {
  // With nothing queued, the pass ends at the empty event and returns its time, so a second pass
  // can't give an earlier one.
  const int before = Com_EventLoop();
  EXPECT_GE(Com_EventLoop(), before);
  // More events than one pass takes: the pass ends with the last one it handled, and the
  // rest waits for the next pass.
  for (int i = 0; i < MAX_EVENTS_PER_LOOP; i++) {
    eventrec_t event{};
    event.type = SYSEV_MOUSE;
    event.time = 1000 + i;
    Com_PushEvent(&event);
  }
  QueueLine(5000, "rec late");
  // The pushed mouse events come first and use up the whole pass, which returns the time of the
  // last one. The line in the system ring is untouched, as the empty command buffer shows, and
  // waits for the next pass.
  EXPECT_EQ(Com_EventLoop(), 1000 + MAX_EVENTS_PER_LOOP - 1);
  EXPECT_EQ(Cbuf_PendingLength(), 0);
  Com_EventLoop();
  Cbuf_ExecutePending();
  EXPECT_EQ(recorded, std::vector<std::string>{"rec late"});
}

namespace {

// The hooks below write each call with its arguments as text, so one comparison covers values,
// order and which side was called.
std::vector<std::string> handed;
void TakeKey(int key, bool down, unsigned time) {
  handed.push_back("key " + std::to_string(key) + (down ? " down " : " up ") + std::to_string(time));
}
void TakeChar(int character) { handed.push_back("char " + std::to_string(character)); }
void TakeMouse(int dx, int dy) { handed.push_back("mouse " + std::to_string(dx) + " " + std::to_string(dy)); }
void TakeJoystick(int axis, int position) {
  handed.push_back("joystick " + std::to_string(axis) + " " + std::to_string(position));
}
void TakeClientPacket(const netaddress_t*, msg_t* message) {
  handed.push_back("client packet " + std::to_string(message->size));
}
void TakeServerPacket(const netaddress_t*, msg_t* message) {
  handed.push_back("server packet " + std::to_string(message->size));
}

}  // namespace

TEST_F(Events, InputGoesToTheClientAndPacketsToTheSideThatRuns) {
  com_hooks.keyEvent = TakeKey;
  com_hooks.charEvent = TakeChar;
  com_hooks.mouseEvent = TakeMouse;
  com_hooks.joystickEvent = TakeJoystick;
  com_hooks.clientPacket = TakeClientPacket;
  com_hooks.serverPacket = TakeServerPacket;
  // The loop reads this cvar through the global pointer to choose between client and server, so
  // the test has to set the pointer itself.
  com_svRunning = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
  handed.clear();
  netaddress_t from{};
  from.addrType = ADDR_IPV4;
  Com_QueueEvent(5, SYSEV_KEY, 13, 1, 0, nullptr);
  Com_QueueEvent(6, SYSEV_CHAR, 'a', 0, 0, nullptr);
  Com_QueueEvent(7, SYSEV_MOUSE, -3, 4, 0, nullptr);
  Com_QueueEvent(8, SYSEV_JOY_AXIS, 2, 100, 0, nullptr);
  // Handled while sv_running is still "0", so it goes to the client. The packet of the second pass
  // goes to the server.
  QueuePacket(9, from, "abc");
  Com_EventLoop();
  Cvar_SetForced("sv_running", "1");
  QueuePacket(10, from, "abcd");
  Com_EventLoop();
  // The packet sizes are 3 and 4: the address has been split off before a hook sees the message.
  EXPECT_EQ(handed, (std::vector<std::string>{"key 13 down 5", "char 97", "mouse -3 4", "joystick 2 100",
                                              "client packet 3", "server packet 4"}));
  // Both globals are put back, or later tests would call these recorders and read a stale server
  // state.
  com_hooks = comhooks_t{};
  com_svRunning = nullptr;
}

TEST_F(Events, PacketChecksAndDropSimulation) {
  netaddress_t from{};
  from.addrType = ADDR_IPV4;
  cvarrec_t* dropsim = Cvar_Get("com_dropsim", "0", CVF_CHEAT);
  com_dropsim = dropsim;
  const std::string oversize(PACKET_BUFFER_SIZE + 1, 'x');
  {
    test::PrintCapture capture;
    // Of the three packets just this one, a byte over the limit, is reported. A packet that fills
    // the buffer exactly and one without data pass without a message.
    QueuePacket(1, from, oversize);
    QueuePacket(2, from, std::string(PACKET_BUFFER_SIZE, 'y'));
    QueuePacket(3, from, "");
    Com_EventLoop();
    EXPECT_EQ(capture.Text(), "Com_EventLoop: oversize packet\n");
  }
  {
    // Every packet is dropped before any check: the generator's numbers are below 1.
    Cvar_SetForced("com_dropsim", "1");
    test::PrintCapture capture;
    for (int i = 0; i < 50; i++) {
      QueuePacket(1, from, oversize);
    }
    Com_EventLoop();
    EXPECT_EQ(capture.Text(), "");
  }
  // The loop reads this pointer too, so it mustn't keep simulating loss in later tests.
  com_dropsim = nullptr;
}

TEST_F(Events, JournalRecordsEventsThatAReplayGivesBack) {
  test::GameFolder folder;
  // A value of 1 records events and 2 replays them.
  Cvar_SetForced("journal", "1");
  {
    test::PrintCapture capture;
    Com_StartJournal();
    EXPECT_EQ(capture.Text(), "Journaling events\n");
  }
  netaddress_t from{};
  from.addrType = ADDR_IPV6;
  from.ipv6[15] = 1;
  from.port = 0x3412;
  QueueLine(40, "rec journaled");
  QueuePacket(41, from, "datagram");
  Com_QueueEvent(42, SYSEV_KEY, 13, 1, 0, nullptr);
  std::vector<eventrec_t> seen;
  // Events are fetched and dispatched by hand, so that each one can be kept for the comparison
  // with the replay. The empty event that ends the loop is recorded as well and makes the fourth
  // record.
  for (;;) {
    eventrec_t event = Com_NextJournaledEvent();
    seen.push_back(event);
    if (event.type == SYSEV_NONE) {
      break;
    }
    Com_DispatchEvent(&event);
  }
  EXPECT_TRUE(Com_JournalRecording());
  EXPECT_TRUE(Com_JournalWriteFileData(3, "abc"));
  // An entry of length 0 needs no data pointer and leaves just its length in the file.
  EXPECT_TRUE(Com_JournalWriteFileData(0, nullptr));
  Com_CloseJournal();
  FS_Unmount();  // flushes the data file

  const std::string journal = folder.Read("journal.dat");
  // Four headers of 24 bytes, 14 bytes for "rec journaled" with its terminator, and 36 for the
  // packet, 28 of address and 8 of data: 146 in all.
  ASSERT_EQ(journal.size(), 4u * JOURNAL_RECORD_BYTES + 14 + 36);
  EXPECT_EQ(Little32(journal, 0), 40);
  EXPECT_EQ(Little32(journal, 4), SYSEV_CONSOLE_LINE);
  EXPECT_EQ(Little32(journal, 16), 14);
  EXPECT_EQ(Little32(journal, 20), 1);
  EXPECT_EQ(journal.substr(24, 14), std::string("rec journaled\0", 14));
  const size_t packet = 24 + 14;
  EXPECT_EQ(Little32(journal, packet + 4), SYSEV_PACKET);
  EXPECT_EQ(Little32(journal, packet + 16), 36);
  EXPECT_EQ(Little32(journal, packet + 24), ADDR_IPV6);
  EXPECT_EQ(journal.substr(packet + 24 + 28, 8), "datagram");
  const size_t key = packet + 24 + 36;
  EXPECT_EQ(Little32(journal, key + 8), 13);
  // The key event has no payload, so its last field is 0 and the next header follows directly.
  EXPECT_EQ(Little32(journal, key + 20), 0);
  EXPECT_EQ(Little32(journal, key + 24 + 4), SYSEV_NONE);
  // Taken now: starting the next folder reads its default.cfg, which the journal records.
  const std::string fileData = folder.Read("journaldata.dat");
  EXPECT_EQ(fileData, std::string("\3\0\0\0abc\0\0\0\0", 11));

  // Replay: the same events, times and payloads, without polling the system.
  Cbuf_Setup();
  test::GameFolder replayFolder;
  replayFolder.Write("journal.dat", journal);
  replayFolder.Write("journaldata.dat", fileData);
  Cvar_SetForced("journal", "2");
  Com_StartJournal();
  // Waits in the system ring during the replay and must not turn up among the recorded lines at
  // the end, since a replay takes its events from the file.
  QueueLine(99, "rec not replayed");
  for (const eventrec_t& original : seen) {
    eventrec_t event = Com_NextJournaledEvent();
    EXPECT_EQ(event.time, original.time);
    EXPECT_EQ(event.type, original.type);
    EXPECT_EQ(event.value, original.value);
    EXPECT_EQ(event.value2, original.value2);
    // Key and empty events must come back without a payload whatever their length was when
    // recorded, so 0 is expected for them.
    ASSERT_EQ(event.payloadLength, original.type == SYSEV_KEY || original.type == SYSEV_NONE
                                       ? 0
                                       : original.payloadLength);
    if (event.type == SYSEV_PACKET) {
      // The payload is raw bytes, so the address is copied out instead of being read through a
      // cast pointer.
      netaddress_t replayed;
      memcpy(&replayed, event.payload, sizeof(replayed));
      EXPECT_EQ(replayed.port, from.port);
      EXPECT_EQ(replayed.ipv6[15], 1);
      EXPECT_EQ(memcmp(static_cast<char*>(event.payload) + 28, "datagram", 8), 0);
    }
    Com_DispatchEvent(&event);
  }
  int length = -1;
  char data[4] = {};
  EXPECT_TRUE(Com_JournalReplaying());
  EXPECT_TRUE(Com_JournalReadFileLength(&length, true));
  EXPECT_EQ(length, 3);
  EXPECT_TRUE(Com_JournalReadFileData(data, length));
  EXPECT_STREQ(data, "abc");
  EXPECT_TRUE(Com_JournalReadFileLength(&length, true));
  EXPECT_EQ(length, 0);
  // Both entries have been read, so the file is at its end and the length itself is missing.
  EXPECT_FALSE(Com_JournalReadFileLength(&length, false));
  Cbuf_ExecutePending();
  EXPECT_EQ(recorded, std::vector<std::string>{"rec journaled"});
  Com_CloseJournal();
}

TEST_F(Events, JournalDataLengthsAreChecked) {
  test::GameFolder folder;
  folder.Write("journal.dat", "");
  // A length query of 5000 (nothing follows), then a whole file that claims 1 GB.
  folder.Write("journaldata.dat", std::string("\x88\x13\0\0\0\0\0\x40zz", 10));
  Cvar_SetForced("journal", "2");
  Com_StartJournal();
  int length = 0;
  EXPECT_TRUE(Com_JournalReadFileLength(&length, false));
  EXPECT_EQ(length, 5000);
  // The first length, 0x1388, is 5000 and passes because no data is claimed for it. This one,
  // 0x40000000, says that data follows, but just the two bytes "zz" are left, so it is refused
  // before a caller could allocate 1 GB.
  EXPECT_FALSE(Com_JournalReadFileLength(&length, true));
  char buffer[8];
  // Eight of the file's ten bytes are the two lengths, so eight bytes of data can't be delivered.
  EXPECT_FALSE(Com_JournalReadFileData(buffer, 8));
}

TEST_F(Events, MissingJournalFilesTurnTheJournalOff) {
  test::GameFolder folder;
  Cvar_SetForced("journal", "2");
  test::PrintCapture capture;
  Com_StartJournal();
  EXPECT_EQ(capture.Text(), "Replaying journaled events\nCouldn't open journal files\n");
  // The cvar goes back to "0", so it shows the real state and not the replay that was asked for.
  EXPECT_STREQ(Cvar_ReadString("journal"), "0");
  EXPECT_FALSE(Com_JournalReplaying());
  EXPECT_EQ(Com_NextJournaledEvent().type, SYSEV_NONE);  // from the system again
}

TEST(JournalRecord, DecodingRefusesWhatNoRecordingWrites) {
  // The rows sit on both sides of each limit. A packet needs at least its 28 address bytes and may
  // add up to 16384 of data, so 28 and 16412 pass while 27 and 16413 don't. A payload may not be
  // longer than the bytes left, and types 7 and -1 lie just outside the known range.
  const struct {
    std::string record;
    int bytesLeft;
    bool valid;
  } cases[] = {
      {Record(1, SYSEV_NONE, 0, 0, ""), 0, true},
      {Record(1, SYSEV_PACKET, 0, 0, std::string(28, 'a')), 28, true},
      {Record(1, SYSEV_PACKET, 0, 0, std::string(28 + 16384, 'a')), 28 + 16384, true},
      {Record(1, SYSEV_PACKET, 0, 0, std::string(27, 'a')), 27, false},
      {Record(1, SYSEV_PACKET, 0, 0, std::string(28 + 16385, 'a')), 28 + 16385, false},
      {Record(1, SYSEV_CONSOLE_LINE, 0, 0, "abc"), 2, false},  // longer than the file
      {Record(1, 7, 0, 0, ""), 0, false},
      {Record(1, -1, 0, 0, ""), 0, false},
  };
  for (const auto& c : cases) {
    eventrec_t event;
    EXPECT_EQ(Com_DecodeJournalRecord(reinterpret_cast<const uint8_t*>(c.record.data()), c.bytesLeft, &event),
              c.valid)
        << Little32(c.record, 4) << " " << Little32(c.record, 16);
  }
  std::string negative = Record(1, SYSEV_CONSOLE_LINE, 0, 0, "");
  // Byte 19 is the highest byte of the length field at 16 to 19, so 0x80 makes the length
  // negative. With this many bytes left, a check that just compares the length with the rest of
  // the file would let it through.
  negative[19] = '\x80';
  eventrec_t event;
  EXPECT_FALSE(Com_DecodeJournalRecord(reinterpret_cast<const uint8_t*>(negative.data()), 1 << 30, &event));
}

// A damaged journal ends the run with a fatal read error that names it, never a crash.
TEST(JournalDeathTest, DamagedJournalIsAFatalReadError) {
  // This style starts the test program afresh for the child instead of continuing from a fork, so
  // the services, the folder and the journal are all set up inside the tested block.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In order: a packet of 10 bytes, too short for its address; an unknown type; a 27-byte record
  // that lacks its last payload byte; and a file that ends within the 24-byte header.
  const std::string damaged[] = {
      Record(1, SYSEV_PACKET, 0, 0, std::string(10, 'a')),
      Record(1, 99, 0, 0, ""),
      Record(1, SYSEV_CONSOLE_LINE, 0, 0, "abc").substr(0, 26),
      std::string("\1\0\0", 3),
  };
  for (const std::string& journal : damaged) {
    EXPECT_EXIT(
        {
          test::StartCoreServices();
          test::GameFolder folder;
          folder.Write("journal.dat", journal);
          folder.Write("journaldata.dat", "");
          Cvar_SetForced("journal", "2");
          Com_StartJournal();
          Com_EventLoop();
        },
        ::testing::ExitedWithCode(1), "Error reading from journal file");
  }
}
