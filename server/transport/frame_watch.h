// What a WebSocket peer has begun to send and not finished, seen from the bytes under the
// WebSocket layer.
//
// The WebSocket stream reads frames inside one read operation until it has message data to hand
// over: a message made of empty frames, or a frame trickled a byte at a time, never returns to
// the session, so a time limit the session keeps per message could not start. FrameWatchStream
// sits under the WebSocket stream and tells the session, after every read of the socket, when
// the peer began a frame or message that has not all arrived, and when it has.
//
// FrameTracker only finds where frames begin and end, and whether a data message is still open:
// the WebSocket stream above checks everything else (masks, opcodes, lengths, close codes) and
// fails a connection that breaks the rules.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "server/transport/beast.h"

namespace server::transport {

// Follows the frames of a byte stream from a WebSocket client (RFC 6455 framing, taken as the
// bytes arrive in pieces of any size).
//
// Receiving() is true while a frame has arrived only in part (its header or its payload), or a
// data message is open: its first frame had FIN clear and its final frame has not arrived.
// Control frames between the frames of an open message leave it open.
class FrameTracker {
 public:
  // Takes the next n bytes of the stream.
  void Feed(const unsigned char* data, size_t n);

  bool Receiving() const { return header_have_ > 0 || payload_left_ > 0 || message_open_; }
  // How many times Receiving() went from false to true; each time begins something new.
  uint64_t Begun() const { return begun_; }
  // The most data frames (a message's first frame and its continuations, empty ones included)
  // that one message has held so far, counting those of the open message.
  uint64_t MostFrames() const { return most_frames_; }

 private:
  // The header's size once its first two bytes are known.
  size_t HeaderSize() const;
  void HeaderDone();

  unsigned char header_[14] = {};  // the largest header: 2 + 8 (length) + 4 (mask key)
  size_t header_have_ = 0;
  uint64_t payload_left_ = 0;
  bool message_open_ = false;
  uint64_t begun_ = 0;
  uint64_t message_frames_ = 0;  // data frames of the open (or last) message
  uint64_t most_frames_ = 0;
};

// An asynchronous stream over NextLayer whose reads feed a FrameTracker. Writes and everything
// else pass through. The stream must carry WebSocket frames from its first read on (the upgrade
// request was read before, by the HTTP session).
//
// After every read that ended with bytes, the callback set with OnReceiving is called on the
// stream's executor, before the reader sees the bytes: with true when the peer began a frame or
// message that has not all arrived (again with true for each new one that began since), with
// false when the one last reported has all arrived and nothing else is unfinished. The callback
// set with LimitFrames is called once, the same way, when a message has held more than its
// number of frames.
template <typename NextLayer>
class FrameWatchStream {
 public:
  using executor_type = beast::executor_type<NextLayer>;

  template <typename... Args>
  explicit FrameWatchStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  NextLayer& next_layer() noexcept { return next_; }
  const NextLayer& next_layer() const noexcept { return next_; }

  void OnReceiving(std::function<void(bool)> fn) { on_receiving_ = std::move(fn); }
  void LimitFrames(uint64_t max_frames, std::function<void()> fn) {
    max_frames_ = max_frames;
    on_too_many_frames_ = std::move(fn);
  }

  template <typename MutableBuffers, typename ReadHandler>
  auto async_read_some(const MutableBuffers& buffers, ReadHandler&& handler) {
    return net::async_compose<ReadHandler, void(beast::error_code, size_t)>(
        [this, buffers, started = false](auto& self, beast::error_code ec = {},
                                         size_t n = 0) mutable {
          if (!started) {
            started = true;
            next_.async_read_some(buffers, std::move(self));
            return;
          }
          Observe(buffers, n);
          self.complete(ec, n);
        },
        handler, next_);
  }

  template <typename ConstBuffers, typename WriteHandler>
  auto async_write_some(const ConstBuffers& buffers, WriteHandler&& handler) {
    return next_.async_write_some(buffers, std::forward<WriteHandler>(handler));
  }

 private:
  template <typename MutableBuffers>
  void Observe(const MutableBuffers& buffers, size_t n) {
    if (n == 0) return;
    for (auto it = net::buffer_sequence_begin(buffers);
         n > 0 && it != net::buffer_sequence_end(buffers); ++it) {
      net::mutable_buffer b = *it;
      size_t take = std::min(n, b.size());
      tracker_.Feed(static_cast<const unsigned char*>(b.data()), take);
      n -= take;
    }
    if (on_too_many_frames_ && tracker_.MostFrames() > max_frames_) {
      std::function<void()> fn = std::move(on_too_many_frames_);
      on_too_many_frames_ = nullptr;
      fn();
    }
    if (tracker_.Receiving()) {
      if (tracker_.Begun() == reported_) return;
      reported_ = tracker_.Begun();
      open_ = true;
      if (on_receiving_) on_receiving_(true);
    } else if (open_) {
      open_ = false;
      if (on_receiving_) on_receiving_(false);
    }
  }

  NextLayer next_;
  FrameTracker tracker_;
  std::function<void(bool)> on_receiving_;
  uint64_t max_frames_ = 0;
  std::function<void()> on_too_many_frames_;
  uint64_t reported_ = 0;  // tracker_.Begun() when true was last reported
  bool open_ = false;      // true was reported, false not yet since
};

// The WebSocket stream's closing handshake ends on the stream underneath.
template <typename NextLayer, typename TeardownHandler>
void async_teardown(beast::role_type role, FrameWatchStream<NextLayer>& stream,
                    TeardownHandler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace server::transport
