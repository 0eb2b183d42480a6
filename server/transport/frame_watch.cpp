/*
 * Follows WebSocket frames through a byte stream cut at arbitrary points. Feed gathers header
 * bytes one by one, HeaderDone reads the length and message state from them, and Feed then skips
 * that much payload.
 */
#include "server/transport/frame_watch.h"

#include <algorithm>

namespace server::transport {

void FrameTracker::Feed(const unsigned char* data, size_t n) {
  while (n > 0) {
    if (payload_left_ > 0) {
      const size_t skip = static_cast<size_t>(std::min<uint64_t>(payload_left_, n));
      payload_left_ -= skip;
      data += skip;
      n -= skip;
      continue;
    }
    // A frame inside an open message, control frames included, begins nothing new.
    if (header_have_ == 0 && !message_open_) ++begun_;
    header_[header_have_++] = *data++;
    --n;
    // HeaderSize reads the second byte, which is left over from the previous frame until two bytes
    // have arrived.
    if (header_have_ >= 2 && header_have_ == HeaderSize()) HeaderDone();
  }
}

size_t FrameTracker::HeaderSize() const {
  const unsigned len7 = header_[1] & 0x7f;
  const size_t length_bytes = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
  const size_t mask_bytes = (header_[1] & 0x80) != 0 ? 4 : 0;
  return 2 + length_bytes + mask_bytes;
}

void FrameTracker::HeaderDone() {
  const bool fin = (header_[0] & 0x80) != 0;
  const unsigned opcode = header_[0] & 0x0f;
  const unsigned len7 = header_[1] & 0x7f;
  uint64_t length = len7;
  if (len7 >= 126) {
    const size_t length_bytes = len7 == 126 ? 2 : 8;
    length = 0;
    // The length is big-endian: bytes 1 and 0 give 256.
    for (size_t i = 0; i < length_bytes; ++i) length = (length << 8) | header_[2 + i];
  }
  // Opcodes from 8 on are control frames, which may come between the frames of a message.
  if (opcode < 8) {
    // Opcode 0 continues a message; other data opcodes restart the count at 1.
    message_frames_ = opcode == 0 ? message_frames_ + 1 : 1;
    most_frames_ = std::max(most_frames_, message_frames_);
    message_open_ = !fin;
  }
  payload_left_ = length;
  header_have_ = 0;
}

}  // namespace server::transport
