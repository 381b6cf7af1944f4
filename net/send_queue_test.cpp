#include "net/send_queue.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"

namespace plx {
namespace {

constexpr std::size_t kBlock = SendQueue::kBlockSize;

// A text of every length of character, long enough for many blocks, with pairs wherever a
// block may end.
String mixed_text(std::size_t units) {
  const String pieces[] = {u"a", u"\u00e9", u"\u4e2d", u"\U0001F600", u"bcdefgh"};
  String text;
  for (std::size_t i = 0; text.size() < units; ++i) text += pieces[(i * 7 + i / 3) % 5];
  return text;
}

// What a system that takes at most `per_write` bytes a write sends of the queue, write after
// write, until it is empty.
std::string drain(SendQueue& q, std::size_t per_write) {
  std::string sent;
  while (!q.empty()) {
    std::size_t taken = 0;
    for (const asio::const_buffer& b : q.front()) {
      const std::size_t n = std::min(b.size(), per_write - taken);
      sent.append(static_cast<const char*>(b.data()), n);
      taken += n;
      if (taken == per_write) break;
    }
    q.consume(taken);
  }
  return sent;
}

TEST(SendQueue, TextAcrossBlocksGoesOutExactlyWhateverEachWriteTakes) {
  const String text = mixed_text(5 * kBlock);
  const std::string whole = to_utf8(text);
  for (std::size_t per_write :
       {std::size_t{1} << 30, kBlock, kBlock - 1, kBlock + 3, std::size_t{4093}, std::size_t{1}}) {
    SCOPED_TRACE("writes of at most " + std::to_string(per_write) + " bytes");
    SendQueue q;
    Utf16StreamEncoder encoder;
    // In pieces of varying size, as SendData hands them over.
    for (std::size_t at = 0, size = 1; at < text.size(); size = size * 5 % 70001 + 3) {
      const std::size_t n = std::min(size, text.size() - at);
      encoder.encode(std::u16string_view(text).substr(at, n), q);
      at += n;
    }
    encoder.finish(q);
    EXPECT_EQ(q.size(), whole.size());
    const std::string sent = drain(q, per_write);
    EXPECT_TRUE(sent == whole) << sent.size() << " bytes sent of " << whole.size();
    EXPECT_EQ(q.size(), 0u);
  }
}

TEST(SendQueue, AWriteThatTakesPartOfABlockLeavesItsRestFirst) {
  SendQueue q;
  q.append(std::string(kBlock, 'a'));
  q.append(std::string(kBlock, 'b'));
  q.consume(kBlock - 5);
  std::string front;
  for (const asio::const_buffer& b : q.front()) {
    front.append(static_cast<const char*>(b.data()), b.size());
  }
  EXPECT_EQ(front, std::string(5, 'a') + std::string(kBlock, 'b'));
  // Text added after a part was taken comes after what is left.
  q.append("c");
  EXPECT_EQ(drain(q, 3), std::string(5, 'a') + std::string(kBlock, 'b') + "c");
}

TEST(SendQueue, OneWriteHandsOverAtMostItsLimitOfBlocksAndTheRestFollows) {
  SendQueue q;
  const std::size_t blocks = SendQueue::kMostBuffers + 3;
  for (std::size_t i = 0; i < blocks; ++i)
    q.append(std::string(kBlock, static_cast<char>('A' + i % 26)));
  std::size_t buffers = 0;
  std::size_t bytes = 0;
  for (const asio::const_buffer& b : q.front()) {
    ++buffers;
    bytes += b.size();
  }
  EXPECT_EQ(buffers, SendQueue::kMostBuffers);
  EXPECT_EQ(bytes, SendQueue::kMostBuffers * kBlock);
  const std::string sent = drain(q, bytes);
  ASSERT_EQ(sent.size(), blocks * kBlock);
  for (std::size_t i = 0; i < blocks; ++i) {
    ASSERT_EQ(sent[i * kBlock], static_cast<char>('A' + i % 26)) << "block " << i;
    ASSERT_EQ(sent[i * kBlock + kBlock - 1], static_cast<char>('A' + i % 26)) << "block " << i;
  }
}

// A high surrogate at the end of one text and its low one at the start of the next, with the
// last block's room ending anywhere near them: the character goes out whole.
TEST(SendQueue, ASurrogatePairSplitBetweenTextsWhereABlockEndsGoesOutWhole) {
  for (std::size_t room_left = 0; room_left <= 5; ++room_left) {
    SCOPED_TRACE(std::to_string(room_left) + " bytes left in the block");
    SendQueue q;
    Utf16StreamEncoder encoder;
    const String first = String(kBlock - room_left, u'a') + u"\xD83D";
    const String second = u"\xDE00z";
    encoder.encode(first, q);
    encoder.encode(second, q);
    encoder.finish(q);
    EXPECT_TRUE(drain(q, kBlock) == to_utf8(first + second));
  }
}

// Emptied, the last block's room is whole again: a steady stream of small texts keeps using
// one block instead of taking a new one whenever the old one is full.
TEST(SendQueue, AnEmptiedQueueOffersItsWholeBlockAgain) {
  SendQueue q;
  q.append(std::string(kBlock - 10, 'x'));
  q.consume(q.size());
  EXPECT_EQ(q.room(Utf8Sink::kLeastRoom).size(), kBlock);
}

}  // namespace
}  // namespace plx
