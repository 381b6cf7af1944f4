#include "bench/text_conversion.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "net/send_queue.h"

namespace plx::bench {
namespace {

// Seconds to encode `text` `count` times into a send queue as the socket's SendData does, and
// to decode the queued bytes where they lie, block by block, as the socket decodes its reads;
// each text is taken off the queue whole, as a write would.
double convert_seconds(const String& text, std::size_t count) {
  SendQueue queue;
  Utf16StreamEncoder encoder;
  Utf8StreamDecoder decoder;
  String received;
  std::size_t units = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    encoder.encode(text, queue);
    for (const asio::const_buffer& b : queue.front()) {
      decoder.decode(std::string_view(static_cast<const char*>(b.data()), b.size()), received);
    }
    queue.consume(queue.size());
    units += std::exchange(received, String()).size();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (units != text.size() * count) throw std::runtime_error("the conversion lost text");
  return seconds;
}

}  // namespace

Figure text_conversion(const std::string& name, const String& text, std::size_t total_bytes,
                       double goal, int repeat) {
  const std::size_t bytes = to_utf8(text).size();
  const String ascii(bytes, u'a');
  const std::size_t count = std::max<std::size_t>(1, total_bytes / bytes);
  std::vector<double> own, baseline, ratios;
  for (int i = 0; i < repeat; ++i) {
    own.push_back(convert_seconds(text, count));
    baseline.push_back(convert_seconds(ascii, count));
    ratios.push_back(baseline.back() / own.back());
  }
  const double mb = static_cast<double>(bytes * count) / 1e6;
  return at_least(name, with_unit(mb / median(own), 0, "MB/s"),
                  "ASCII " + with_unit(mb / median(baseline), 0, "MB/s"), ratios, goal);
}

}  // namespace plx::bench
