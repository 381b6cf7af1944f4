// The bytes a connection has yet to send, as a queue of blocks. Text is encoded straight into
// the room at the end of the last block (the queue is a Utf8Sink) and never moves once there:
// the queue grows by another block, never by reallocating what it holds. A write hands the
// system the blocks at the front together (a gather write), so that every text queued while
// the loop was busy goes out in as few system calls as the system takes them.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <asio/buffer.hpp>

#include "platform/text.h"

namespace plx {

class SendQueue final : public Utf8Sink {
 public:
  static constexpr std::size_t kBlockSize = 64 << 10;
  // The most blocks one write hands over: asio's limit for a gather write on this system.
  static constexpr std::size_t kMostBuffers = 64;
  // Emptied blocks kept for reuse, so that a steady stream allocates (and faults in) nothing;
  // a burst above this gives its blocks back as they empty.
  static constexpr std::size_t kSpareBlocks = 8;

  // The front of the queue for one gather write: up to kMostBuffers blocks, as asio takes a
  // sequence of buffers. Valid until the queue is consumed.
  class Front {
   public:
    const asio::const_buffer* begin() const { return buffers_.data(); }
    const asio::const_buffer* end() const { return buffers_.data() + count_; }

   private:
    friend class SendQueue;
    std::array<asio::const_buffer, kMostBuffers> buffers_;
    std::size_t count_ = 0;
  };

  SendQueue() = default;
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  // Utf8Sink: the room left in the last block, or a fresh block when that has less than
  // `at_least` (at most kBlockSize).
  std::span<char> room(std::size_t at_least) override;
  void commit(std::size_t bytes) override;
  // Copies `bytes` onto the end, block by block.
  void append(std::string_view bytes);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Front front() const;
  // Drops the first `bytes` (at most size()): the system took them.
  void consume(std::size_t bytes);

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t begin = 0;  // the first byte not yet taken
    std::size_t end = 0;    // the end of what was written
  };

  std::deque<Block> blocks_;
  std::vector<std::unique_ptr<char[]>> spare_;
  std::size_t size_ = 0;
};

}  // namespace plx
