// Conversion between the host's 16-bit text and UTF-8, used only at the edges (wire, mail,
// files, terminal). Runs of ASCII and of characters of one length are converted many units at
// a time (platform/text_blocks.h). UTF-8 is written straight into the room a sink offers, or
// a block at a time into a buffer on the stack that is then appended to a string, so that the
// output is never zeroed first.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace plx {

// Where UTF-8 is written: room at the end of what it holds, which the encoder fills and then
// commits, room after room.
class Utf8Sink {
 public:
  // The most bytes one character takes, and so the least room ever asked for.
  static constexpr std::size_t kLeastRoom = 4;
  // Room for at least `at_least` bytes (kLeastRoom), maybe more; valid until commit.
  virtual std::span<char> room(std::size_t at_least) = 0;
  // The first `bytes` of the last room were written.
  virtual void commit(std::size_t bytes) = 0;

 protected:
  ~Utf8Sink() = default;
};

// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::u16string_view text);
// As to_utf8, onto the end of `out`.
void append_utf8(std::string& out, std::u16string_view text);
void append_utf8(Utf8Sink& out, std::u16string_view text);
// The length of to_utf8(text), without converting it.
std::size_t utf8_size(std::u16string_view text);

// Invalid or truncated sequences become U+FFFD, one for each maximal invalid subpart.
String from_utf8(std::string_view bytes);

// One character of UTF-8: its code point and the bytes it takes.
struct Utf8Character {
  char32_t code;
  std::size_t length;
};
// The well-formed sequence that starts at `at` (no overlong form, no surrogate, nothing above
// U+10FFFF), or nothing when the bytes there are none.
std::optional<Utf8Character> utf8_character_at(std::string_view text, std::size_t at);

// Decodes a byte stream that arrives in pieces: a sequence cut off at the end of one piece is
// kept and completed by the next, so a boundary never garbles a character.
class Utf8StreamDecoder {
 public:
  // Decodes `bytes` after what was kept from earlier pieces onto the end of `out`; keeps an
  // incomplete sequence at the end for the next call.
  void decode(std::string_view bytes, String& out);
  String decode(std::string_view bytes) {
    String out;
    decode(bytes, out);
    return out;
  }

  // The bytes kept back from the last call (at most three).
  const std::string& pending() const { return pending_; }

 private:
  std::string pending_;
};

// Encodes text that is handed over in pieces: a high surrogate at the end of one piece is kept
// and paired with a low surrogate at the start of the next, so a boundary never splits a
// character into two U+FFFD.
class Utf16StreamEncoder {
 public:
  // Encodes `text` after a high surrogate kept from the last call onto the end of `out`;
  // keeps a high surrogate at the end of `text` for the next call.
  void encode(std::u16string_view text, Utf8Sink& out);
  void encode(std::u16string_view text, std::string& out);
  // Ends the stream: a kept high surrogate, which can no longer be paired, becomes U+FFFD.
  void finish(Utf8Sink& out);
  void finish(std::string& out);

  bool pending() const { return pending_ != 0; }

 private:
  char16_t pending_ = 0;  // a high surrogate, or 0
};

}  // namespace plx
