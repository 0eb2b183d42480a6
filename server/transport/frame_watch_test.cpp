/*
 * Builds WebSocket frames byte by byte, joins them into streams and feeds these to a FrameTracker,
 * comparing its answers with a table of expected values. The first test checks whether something
 * is still unfinished and how many messages have begun; the second checks the largest number of
 * data frames in one message. A tracker carries its state from one Feed call to the next, so each
 * run over a stream starts with a new one.
 */
#include "server/transport/frame_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace server::transport {
namespace {

// A frame with a payload of n bytes (their values do not matter to the tracker).
std::string FwFrame(unsigned char opcode, uint64_t n, bool fin, bool masked = true) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | opcode);
  const char mask_bit = masked ? static_cast<char>(0x80) : 0;
  // The length takes the shortest form: below 126 it sits in the second byte, otherwise 126 or 127
  // there announces 2 or 8 big-endian bytes. So 1000 becomes 126, 0x03, 0xe8.
  if (n < 126) {
    f += static_cast<char>(mask_bit | static_cast<char>(n));
  } else {
    const int length_bytes = n < 65536 ? 2 : 8;
    f += static_cast<char>(mask_bit | (length_bytes == 2 ? 126 : 127));
    for (int i = length_bytes - 1; i >= 0; --i) f += static_cast<char>((n >> (8 * i)) & 0xff);
  }
  // The key only takes up its four header bytes; the payload is not XORed with it.
  if (masked) f += std::string(4, '\x5a');
  return f + std::string(n, 'p');
}

TEST(FrameTracker, FollowsFramesAndMessages) {
  const std::string text = FwFrame(0x1, 5, true);
  const std::string ping = FwFrame(0x9, 3, true);
  const std::string long16 = FwFrame(0x1, 1000, true);
  // Its header is 14 bytes: 2, then 8 of length and 4 of key. A cut after 5 bytes therefore ends
  // inside the length.
  const std::string long64 = FwFrame(0x2, 70000, true);
  struct Case {
    const char* name;
    std::string bytes;
    bool receiving;
    // A ping between messages adds one, while pings and continuations inside an open message add
    // nothing.
    uint64_t begun;
  };
  const std::vector<Case> cases = {
      {"a whole message", text, false, 1},
      {"a ping between messages", text + ping + text, false, 3},
      {"a message of empty frames, open",
       FwFrame(0x1, 0, false) + FwFrame(0x0, 0, false) + FwFrame(0x0, 0, false), true, 1},
      {"pings within an open message",
       FwFrame(0x1, 0, false) + ping + FwFrame(0x0, 0, false) + ping, true, 1},
      {"a fragmented message, ended", FwFrame(0x1, 4, false) + ping + FwFrame(0x0, 0, true), false,
       1},
      {"then the next one", FwFrame(0x1, 4, false) + FwFrame(0x0, 2, true) + text, false, 2},
      {"16-bit length", long16, false, 1},
      {"64-bit length", long64, false, 1},
      {"64-bit length, a byte short", long64.substr(0, long64.size() - 1), true, 1},
      {"a header cut short", long64.substr(0, 5), true, 1},
      {"a first byte only", text + text.substr(0, 1), true, 2},
      {"unmasked", FwFrame(0x1, 300, true, false) + FwFrame(0x1, 0, true, false), false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.data());
    FrameTracker whole;
    whole.Feed(data, c.bytes.size());
    EXPECT_EQ(whole.Receiving(), c.receiving);
    EXPECT_EQ(whole.Begun(), c.begun);
    // The same in pieces of any size.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}}) {
      // One-byte pieces split headers at every position, so a partly read length or key must
      // survive between calls.
      FrameTracker split;
      for (size_t at = 0; at < c.bytes.size(); at += piece) {
        split.Feed(data + at, std::min(piece, c.bytes.size() - at));
      }
      EXPECT_EQ(split.Receiving(), c.receiving) << piece;
      EXPECT_EQ(split.Begun(), c.begun) << piece;
    }
  }
}

// Every data frame of a message counts, empty continuations included; control frames between
// them do not.
TEST(FrameTracker, CountsTheMostFramesOfAMessage) {
  const std::string ping = FwFrame(0x9, 0, true);
  const std::string empty = FwFrame(0x0, 0, false);
  struct Case {
    const char* name;
    std::string bytes;
    // A later, shorter message must not lower this: three frames followed by a single-frame
    // message still give 3.
    uint64_t most;
  };
  const std::vector<Case> cases = {
      {"one frame", FwFrame(0x1, 5, true), 1},
      {"empty continuations, ended", FwFrame(0x1, 0, false) + empty + empty + FwFrame(0x0, 2, true),
       4},
      {"open, with pings", FwFrame(0x1, 0, false) + ping + empty + ping + empty, 3},
      {"the most of several messages",
       FwFrame(0x1, 1, false) + empty + FwFrame(0x0, 1, true) + FwFrame(0x1, 1, true), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameTracker t;
    for (char ch : c.bytes) t.Feed(reinterpret_cast<const unsigned char*>(&ch), 1);
    EXPECT_EQ(t.MostFrames(), c.most);
  }
}

}  // namespace
}  // namespace server::transport
