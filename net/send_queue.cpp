/*
 * Bytes enter at the back and leave at the front: a writer fills the span room() gives and reports
 * the count to commit(), while a sender hands front() to the system and tells consume() what was
 * taken. size_ stays the sum of end - begin over the blocks, since both commit() and consume()
 * change it.
 */
#include "net/send_queue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace plx {

std::span<char> SendQueue::room(std::size_t at_least) {
  if (blocks_.empty() || kBlockSize - blocks_.back().end < at_least) {
    Block block;
    if (spare_.empty()) {
      block.data = std::make_unique_for_overwrite<char[]>(kBlockSize);
    } else {
      block.data = std::move(spare_.back());
      spare_.pop_back();
    }
    blocks_.push_back(std::move(block));
  }
  Block& last = blocks_.back();
  return {last.data.get() + last.end, kBlockSize - last.end};
}

void SendQueue::commit(std::size_t bytes) {
  // Needs a room() call before it: on an empty queue there is no last block.
  blocks_.back().end += bytes;
  size_ += bytes;
}

void SendQueue::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // Asking for one byte fills the last block's tail first: with 10 bytes left and 25 to append,
    // 10 go there and 15 into the next block.
    const std::span<char> r = room(1);
    const std::size_t n = std::min(r.size(), bytes.size());
    std::memcpy(r.data(), bytes.data(), n);
    commit(n);
    bytes.remove_prefix(n);
  }
}

SendQueue::Front SendQueue::front() const {
  Front f;
  for (const Block& b : blocks_) {
    if (f.count_ == kMostBuffers) break;
    if (b.end == b.begin) continue;  // a fresh block nothing was written into yet
    f.buffers_[f.count_++] = asio::const_buffer(b.data.get() + b.begin, b.end - b.begin);
  }
  return f;
}

void SendQueue::consume(std::size_t bytes) {
  size_ -= bytes;
  while (bytes > 0) {
    Block& b = blocks_.front();
    const std::size_t n = std::min(bytes, b.end - b.begin);
    b.begin += n;
    bytes -= n;
    // An emptied block goes, unless it is the last one, whose room text still goes into.
    if (b.begin == b.end && blocks_.size() > 1) {
      if (spare_.size() < kSpareBlocks) spare_.push_back(std::move(b.data));
      blocks_.pop_front();
    }
  }
  if (blocks_.size() == 1 && blocks_.front().begin == blocks_.front().end) {
    blocks_.front().begin = blocks_.front().end = 0;  // the whole block is room again
  }
}

}  // namespace plx
