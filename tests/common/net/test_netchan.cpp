// The network channel over the loopback queues: datagram layout, fragmentation, sequence
// checks and reassembly, including hostile fragments and small receive buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/cvar.h"
#include "common/msg/huffman.h"
#include "common/net/netchan.h"
#include "support/engine_fixture.h"

namespace {

using Datagram = std::vector<uint8_t>;

// The factor 7 is odd, so the bytes repeat only every 256 positions. 1300 is no multiple of 256,
// so neighbouring fragments differ: offset 0 holds 0 and offset 1300 holds 140 with seed 0. A
// swapped or repeated fragment therefore shows in the comparison. The seed shifts every byte,
// which tells messages of equal length apart.
std::vector<uint8_t> Pattern(int length, int seed = 0) {
  std::vector<uint8_t> bytes(length);
  for (int i = 0; i < length; i++) {
    bytes[i] = static_cast<uint8_t>(i * 7 + seed);
  }
  return bytes;
}

// The top byte is made unsigned before its shift, since a value of 0x80 or more moved up 24 places
// does not fit in an int.
uint32_t Little32(const Datagram& d, int at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}
int Little16(const Datagram& d, int at) { return d[at] | d[at + 1] << 8; }

// Tests open sender and receiver themselves, as SetUp leaves both uninitialised. SendMessage runs
// a message through the sending channel and collects its datagrams from the loopback queue. Offer
// then hands them to the receiving channel one by one, so a test can drop, repeat, reorder or
// alter them in between.
class Netchan : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartCoreServices();
    Netchan_RegisterCvars(0xABCD);
    Cvar_SetForced("showpackets", "0");
    Cvar_SetForced("showdrop", "0");
    memset(&loopback, 0, sizeof(loopback));
    loopback.addrType = ADDR_LOOPBACK;
  }

  // Everything waiting in a side's loopback queue.
  std::vector<Datagram> Take(netside_t reader) {
    std::vector<Datagram> got;
    std::vector<uint8_t> buffer(NET_MAX_DATAGRAM);
    msg_t msg;
    memset(&msg, 0, sizeof(msg));
    msg.data = buffer.data();
    msg.maxsize = static_cast<int>(buffer.size());
    netaddress_t from;
    while (NET_ReadLoopback(reader, &from, &msg)) {
      // Each datagram is copied out because the next read reuses the same buffer. The loop empties
      // the queue, so a later call returns only what was sent since.
      got.emplace_back(msg.data, msg.data + msg.size);
    }
    return got;
  }

  // Sends a whole message, fragments included, and returns the datagrams it became.
  std::vector<Datagram> SendMessage(netchannel_t* channel, const std::vector<uint8_t>& message) {
    Netchan_Transmit(channel, static_cast<int>(message.size()), message.data());
    // A long message leaves the channel with fragments pending, and each call sends one more. The
    // longest message, 16384 bytes, makes thirteen datagrams (twelve of 1300 bytes and one of
    // 784), which still fit the sixteen slots of the queue before Take reads them.
    while (channel->hasUnsentFragments) {
      Netchan_TransmitNextFragment(channel);
    }
    // A side's datagrams arrive in the queue of the other side, so the reader is the opposite of
    // the sender.
    return Take(channel->side == SIDE_CLIENT ? SIDE_SERVER : SIDE_CLIENT);
  }

  // Offers a datagram to a channel in a receive buffer of exactly maxsize bytes (heap, so
  // that a write past it is caught). Returns the accepted message behind the header, or
  // nothing.
  std::pair<int, std::vector<uint8_t>> Offer(netchannel_t* channel, const Datagram& datagram,
                                             int maxsize = NET_MAX_DATAGRAM) {
    std::vector<uint8_t> buffer(maxsize);
    // The datagram must not be longer than maxsize, because it is copied in before the channel
    // sees it.
    memcpy(buffer.data(), datagram.data(), datagram.size());
    msg_t msg;
    memset(&msg, 0, sizeof(msg));
    msg.data = buffer.data();
    msg.maxsize = maxsize;
    msg.size = static_cast<int>(datagram.size());
    const int accepted = Netchan_AcceptPacket(channel, &msg);
    if (!accepted) {
      return {0, {}};
    }
    EXPECT_LE(msg.size, msg.maxsize);
    // The channel puts a reassembled message into this same buffer, so the result is read from msg
    // and not from the datagram. It starts at readPos, where the channel stopped after the header.
    return {1, std::vector<uint8_t>(msg.data + msg.readPos, msg.data + msg.size)};
  }

  netaddress_t loopback;
  netchannel_t sender;
  netchannel_t receiver;
};

TEST_F(Netchan, OpenClearsTheRecord) {
  // The fill gives every field a nonzero value first, so a field that Netchan_Open forgot would
  // keep it and fail the checks.
  memset(&sender, 0x5A, sizeof(sender));
  Netchan_Open(SIDE_CLIENT, &sender, loopback, 77);
  EXPECT_EQ(sender.side, SIDE_CLIENT);
  EXPECT_EQ(sender.yport, 77);
  EXPECT_EQ(sender.inSequence, 0);
  // Sending starts at 1 while receiving starts at 0: a channel accepts only numbers above the last
  // one it took, so a first datagram numbered 0 would be thrown away.
  EXPECT_EQ(sender.outSequence, 1);
  EXPECT_EQ(sender.fragmentLength, 0);
  EXPECT_EQ(sender.hasUnsentFragments, 0);
  EXPECT_EQ(sender.droppedCount, 0);
}

TEST_F(Netchan, MessagesBecomeDatagramsOfTheChannelLayout) {
  // A plain datagram is a 4-byte sequence number, two more bytes of port from a client, then the
  // message: 1299 bytes become 1303 or 1305. From 1300 bytes on a message is split. A fragment
  // shorter than 1300 marks the end, so an exact multiple needs an empty last one: 2600 goes as
  // 1300, 1300 and 0.
  struct Case {
    netside_t side;
    int length;
    std::vector<std::pair<int, int>> fragments;  // empty: one plain datagram
    int plainSize;
  } cases[] = {
      {SIDE_SERVER, 0, {}, 4},
      {SIDE_SERVER, 1299, {}, 1303},
      {SIDE_CLIENT, 1299, {}, 1305},
      {SIDE_SERVER, 1300, {{0, 1300}, {1300, 0}}, 0},
      {SIDE_SERVER, 2600, {{0, 1300}, {1300, 1300}, {2600, 0}}, 0},
      {SIDE_CLIENT, 2601, {{0, 1300}, {1300, 1300}, {2600, 1}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << NET_SideText(c.side) << " " << c.length);
    Netchan_Open(c.side, &sender, loopback, 0);
    // An odd starting value shows that the number comes from the channel. All fragments of one
    // message share it, and it moves on to 42 once, after the last of them.
    sender.outSequence = 41;
    const std::vector<uint8_t> message = Pattern(c.length);
    const std::vector<Datagram> sent = SendMessage(&sender, message);
    const int header = c.side == SIDE_CLIENT ? 6 : 4;
    if (c.side == SIDE_CLIENT) {
      for (const Datagram& d : sent) {
        // Only a client puts the port into its datagrams, and it takes the value from the cvar,
        // not from the yport given to Netchan_Open, which is 0 here.
        EXPECT_EQ(Little16(d, 4), Cvar_ReadInteger("net_yport"));
      }
    }
    if (c.fragments.empty()) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(static_cast<int>(sent[0].size()), c.plainSize);
      EXPECT_EQ(Little32(sent[0], 0), 41u);
      EXPECT_EQ(Datagram(sent[0].begin() + header, sent[0].end()), message);
    } else {
      ASSERT_EQ(sent.size(), c.fragments.size());
      std::vector<uint8_t> joined;
      for (size_t i = 0; i < sent.size(); i++) {
        EXPECT_EQ(Little32(sent[i], 0), 41u | FRAGMENT_BIT);
        EXPECT_EQ(Little16(sent[i], header), c.fragments[i].first);
        EXPECT_EQ(Little16(sent[i], header + 2), c.fragments[i].second);
        EXPECT_EQ(static_cast<int>(sent[i].size()), header + 4 + c.fragments[i].second);
        joined.insert(joined.end(), sent[i].begin() + header + 4, sent[i].end());
      }
      EXPECT_EQ(joined, message);
    }
    EXPECT_EQ(sender.outSequence, 42);
    EXPECT_EQ(sender.hasUnsentFragments, 0);
  }
}

TEST_F(Netchan, TooLongMessageIsADropError) {
  Netchan_Open(SIDE_SERVER, &sender, loopback, 0);
  const std::vector<uint8_t> message = Pattern(MAX_MSGLEN + 1);
  test::PrintCapture capture;
  // The limit is 16384 bytes, and a message of exactly that length is still sent in the tests
  // below. One byte more raises the error.
  EXPECT_EQ(test::CatchError([&] { Netchan_Transmit(&sender, MAX_MSGLEN + 1, message.data()); }), ERRC_DROP);
  EXPECT_NE(capture.Text().find("Netchan_Transmit: length = 16385"), std::string::npos);
}

TEST_F(Netchan, WholeMessagesOfEverySizeSurviveTheRoundTrip) {
  // 1299 is the longest message sent whole and 1300 the shortest one split. 2600 ends with an
  // empty fragment, 5000 with one of 1100 bytes, and MAX_MSGLEN needs thirteen datagrams.
  for (int length : {0, 1, 1299, 1300, 2600, 5000, MAX_MSGLEN}) {
    for (netside_t side : {SIDE_CLIENT, SIDE_SERVER}) {
      SCOPED_TRACE(testing::Message() << NET_SideText(side) << " " << length);
      Netchan_Open(side, &sender, loopback, 0);
      Netchan_Open(side == SIDE_CLIENT ? SIDE_SERVER : SIDE_CLIENT, &receiver, loopback, 0);
      const std::vector<uint8_t> message = Pattern(length, 3);
      const std::vector<Datagram> sent = SendMessage(&sender, message);
      for (size_t i = 0; i < sent.size(); i++) {
        // MAX_MSGLEN + 4 is the least room a whole message needs.
        const auto [accepted, got] = Offer(&receiver, sent[i], MAX_MSGLEN + 4);
        // Every fragment but the last returns 0, which here means that the message is still
        // incomplete and not that the datagram was bad.
        EXPECT_EQ(accepted, i + 1 == sent.size() ? 1 : 0) << i;
        if (accepted) {
          EXPECT_EQ(got, message);
        }
      }
      // A message counts as one sequence number however many fragments carried it.
      EXPECT_EQ(receiver.inSequence, 1);
    }
  }
}

TEST_F(Netchan, ReassemblyNeverWritesPastTheBuffer) {
  Netchan_Open(SIDE_SERVER, &sender, loopback, 0);
  Netchan_Open(SIDE_CLIENT, &receiver, loopback, 0);
  const std::vector<Datagram> sent = SendMessage(&sender, Pattern(MAX_MSGLEN));
  test::PrintCapture capture;
  for (const Datagram& d : sent) {
    // One byte less than the least room. The fragments are still gathered, and the refusal comes
    // only with the last one, when the whole message would be written into the caller's buffer.
    // That is why the line is printed once for thirteen datagrams, and it appears although
    // showdrop is off.
    EXPECT_EQ(Offer(&receiver, d, MAX_MSGLEN + 3).first, 0);
  }
  EXPECT_EQ(capture.Text(), "loopback:fragmentLength 16384 > msg->maxsize\n");
  // A message that could not be delivered does not move the sequence on.
  EXPECT_EQ(receiver.inSequence, 0);
}

TEST_F(Netchan, SequenceNumbersDropLateAndCountLost) {
  Netchan_Open(SIDE_SERVER, &sender, loopback, 0);
  Netchan_Open(SIDE_CLIENT, &receiver, loopback, 0);
  std::vector<Datagram> sent;
  for (int i = 0; i < 5; i++) {
    sent.push_back(SendMessage(&sender, Pattern(10, i))[0]);
  }
  Cvar_SetForced("showdrop", "1");
  test::PrintCapture capture;
  EXPECT_EQ(Offer(&receiver, sent[0]).first, 1);
  EXPECT_EQ(receiver.droppedCount, 0);
  EXPECT_EQ(Offer(&receiver, sent[1]).first, 1);
  EXPECT_EQ(Offer(&receiver, sent[1]).first, 0);  // repeated
  EXPECT_EQ(Offer(&receiver, sent[4]).first, 1);
  // The datagrams carry the numbers 1 to 5. After 2 the next expected is 3, so the arrival of 5
  // means that 3 and 4 are missing. When 4 turns up afterwards it is refused, as the channel never
  // goes back.
  EXPECT_EQ(receiver.droppedCount, 2);
  EXPECT_EQ(Offer(&receiver, sent[3]).first, 0);  // late
  EXPECT_EQ(capture.Text(),
            "loopback:Out of order packet 2 at 2\n"
            "loopback:Dropped 2 packets at 5\n"
            "loopback:Out of order packet 4 at 5\n");
}

TEST_F(Netchan, BrokenFragmentsAreDropped) {
  Netchan_Open(SIDE_SERVER, &sender, loopback, 0);
  const std::vector<Datagram> first = SendMessage(&sender, Pattern(2600, 1));
  const std::vector<Datagram> second = SendMessage(&sender, Pattern(2600, 2));
  Cvar_SetForced("showdrop", "1");

  // A fragment out of its place drops; the next message starts afresh.
  Netchan_Open(SIDE_CLIENT, &receiver, loopback, 0);
  {
    test::PrintCapture capture;
    // This fragment starts at byte 1300, but the receiver has gathered nothing yet and expects a
    // start of 0.
    EXPECT_EQ(Offer(&receiver, first[1]).first, 0);
    EXPECT_EQ(capture.Text(), "loopback:Dropped a message fragment\n");
  }
  EXPECT_EQ(Offer(&receiver, first[0]).first, 0);
  // The 1300 bytes already gathered belong to sequence 1. A fragment with sequence 2 discards
  // them, otherwise its start of 0 would not match and the second message would be lost as well.
  EXPECT_EQ(Offer(&receiver, second[0]).first, 0);
  EXPECT_EQ(Offer(&receiver, second[1]).first, 0);
  const auto [accepted, got] = Offer(&receiver, second[2]);
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(got, Pattern(2600, 2));
  // Message 1 was never completed, so it counts as lost when message 2 is accepted.
  EXPECT_EQ(receiver.droppedCount, 1);

  // Lengths that run past the datagram, are negative, or pass the whole message's limit.
  // From the server a fragment's start is at bytes 4-5 and its length at 6-7.
  Datagram longer = first[0];
  // 1300 is 0x0514 with the low byte first, so changing 0x14 to 0x15 makes the length 1301.
  longer[6] = 0x15;  // claims 1301 bytes; the datagram holds 1300
  Datagram negative = first[0];
  negative[6] = 0xFF;
  // 0xFFFF read as a signed 16-bit number is -1.
  negative[7] = 0xFF;
  Datagram cut = first[0];
  cut.resize(7);  // the length cannot be read
  // The channel has accepted sequence 2 by now and would refuse these datagrams, which carry
  // sequence 1, as out of order before looking at their lengths.
  Netchan_Open(SIDE_CLIENT, &receiver, loopback, 0);
  test::PrintCapture capture;
  for (const Datagram& bad : {longer, negative, cut}) {
    EXPECT_EQ(Offer(&receiver, bad).first, 0);
  }
  EXPECT_EQ(capture.Text(),
            "loopback:illegal fragment length\nloopback:illegal fragment length\nloopback:illegal fragment length\n");
}

TEST_F(Netchan, FragmentsBeyondTheLongestMessageAreRefused) {
  Netchan_Open(SIDE_SERVER, &sender, loopback, 0);
  Netchan_Open(SIDE_CLIENT, &receiver, loopback, 0);
  // Thirteen full fragments reach 16900 bytes, past what one message may hold.
  std::vector<Datagram> fragments = SendMessage(&sender, Pattern(MAX_MSGLEN));
  Datagram extra = fragments[0];
  Cvar_SetForced("showdrop", "1");
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(Offer(&receiver, fragments[i]).first, 0);
  }
  EXPECT_EQ(receiver.fragmentLength, 12 * FRAGMENT_SIZE);
  // The start becomes 15600, or 0x3CF0, so bytes 4 and 5 are 0xF0 and 0x3C. Sequence, place and
  // length are then all in order, and only the limit on the whole message, 16384 against 16900,
  // can refuse the fragment.
  extra[4] = (12 * FRAGMENT_SIZE) & 0xFF;
  extra[5] = (12 * FRAGMENT_SIZE) >> 8;
  test::PrintCapture capture;
  EXPECT_EQ(Offer(&receiver, extra).first, 0);
  EXPECT_EQ(capture.Text(), "loopback:illegal fragment length\n");
  // The refused fragment leaves the bytes gathered so far as they were.
  EXPECT_EQ(receiver.fragmentLength, 12 * FRAGMENT_SIZE);
}

TEST_F(Netchan, ShowpacketsTracesBothWays) {
  Cvar_SetForced("showpackets", "1");
  Netchan_Open(SIDE_CLIENT, &sender, loopback, 0);
  Netchan_Open(SIDE_SERVER, &receiver, loopback, 0);
  test::PrintCapture capture;
  std::vector<Datagram> sent = SendMessage(&sender, Pattern(10));
  Offer(&receiver, sent[0]);
  sent = SendMessage(&sender, Pattern(1300));
  Offer(&receiver, sent[0]);
  // Sizes include the header: 16 is 6 plus 10 bytes of message, 1310 is 6 plus 4 for the
  // fragment's start and length plus 1300, and the empty last fragment is just the 10 header
  // bytes. The receiver shows one fragment because only the first was offered to it.
  EXPECT_EQ(capture.Text(),
            "client send   16 : s=1 ack=0\n"
            "server recv   16 : s=1\n"
            "client send 1310 : s=2 fragment=0,1300\n"
            "client send   10 : s=2 fragment=1300,0\n"
            "server recv 1310 : s=2 fragment=0,1300\n");
}

TEST_F(Netchan, OutOfBandDataIsCodedFromByte12) {
  const std::string request = "connect \"\\name\\player\\protocol\\68\\challenge\\12345\"";
  NET_SendOutOfBandData(SIDE_CLIENT, loopback, reinterpret_cast<const uint8_t*>(request.data()),
                        static_cast<int>(request.size()));
  const std::vector<Datagram> sent = Take(SIDE_SERVER);
  ASSERT_EQ(sent.size(), 1u);
  // The literal is split because a hex escape takes in every hex digit that follows, and the 'c'
  // of "connect" is one. The twelve plain bytes are the marker and the command word with its
  // blank, readable before anything is expanded.
  EXPECT_EQ(std::string(sent[0].begin(), sent[0].begin() + 12), "\xff\xff\xff\xff" "connect ");
  std::vector<uint8_t> buffer(sent[0]);
  // Expansion happens in place and makes the message longer, so the buffer needs spare room.
  // msg.size stays at the coded length, which tells the decoder where its input ends.
  buffer.resize(NET_MAX_DATAGRAM);
  msg_t msg;
  memset(&msg, 0, sizeof(msg));
  msg.data = buffer.data();
  msg.maxsize = static_cast<int>(buffer.size());
  msg.size = static_cast<int>(sent[0].size());
  Huffman_ExpandMessage(&msg, 12);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(msg.data) + 4, msg.size - 4), request);
}

}  // namespace

// The scrambling one byte at a time as the channel describes it, to check the fast form for
// long payloads against: every text length class (none, odd, even, one character, longer
// than the payload), '%' and a byte above 127, both start offsets and sizes around the
// point where the fast form begins.
TEST(Scrambling, LongPayloadsGetTheKeyStreamOfTheByteByByteRule) {
  // The key changes with every byte by one text character, shifted left by one at odd offsets, and
  // the changed key is applied to the data. With key 0 and text "x" (0x78), offset 4 gets 0x78 and
  // offset 5 gets 0x78 ^ 0xF0 = 0x88. The offset counts from the start of the datagram, not of the
  // payload.
  auto reference = [](std::vector<uint8_t> data, int start, int key, const std::string& text) {
    size_t j = 0;
    key &= 0xFF;
    for (size_t i = static_cast<size_t>(start); i < data.size(); i++) {
      int c = j < text.size() ? static_cast<uint8_t>(text[j]) : 0;
      // At the end of the text the walk begins again with its first character in the same step, so
      // no byte is left out. An empty text yields 0 throughout, which leaves the key unchanged.
      if (j >= text.size()) {
        j = 0;
        c = text.empty() ? 0 : static_cast<uint8_t>(text[0]);
      }
      j = c ? j + 1 : 0;
      if (c > 127 || c == '%') c = '.';
      key ^= (c << (i & 1)) & 0xFF;
      data[i] ^= static_cast<uint8_t>(key);
    }
    return data;
  };
  const std::string texts[] = {"", "x", "cs 5 \"100%\xe9\"", "nextdl 33", std::string(1024, 'q') + "%",
                               std::string(1023, '\xf0'), std::string(1500, 'a')};
  for (const std::string& text : texts) {
    for (int start : {4, 12}) {
      for (int size : {900, 1023 + start, 1024 + start, 1025 + start, 4099, 16384}) {
        const std::vector<uint8_t> plain = Pattern(size, size);
        std::vector<uint8_t> data = plain;
        // The key passed is wider than a byte, and only its low eight bits may count: for size 900
        // it is 0x529, used as 0x29.
        Netchan_XorPayload(data.data(), start, size, 0x1A5 + size, text.c_str());
        ASSERT_EQ(data, reference(plain, start, 0x1A5 + size, text)) << text.size() << " " << start << " " << size;
        // The key stream depends on key, text and offset but not on the data, so a second run with
        // the same arguments restores the plain bytes.
        Netchan_XorPayload(data.data(), start, size, 0x1A5 + size, text.c_str());
        ASSERT_EQ(data, plain);
      }
    }
  }
}
