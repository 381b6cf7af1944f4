// parlix_bench: the speed of the socket component, the invitation scan and the timer, each as a
// ratio against a baseline measured in the same run, printed as a Markdown table.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/chat_controls.h"
#include "bench/control_memory.h"
#include "bench/drop_delivery.h"
#include "bench/drop_retrieval.h"
#include "bench/figures.h"
#include "bench/idle_cost.h"
#include "bench/invitation_scan.h"
#include "bench/invitation_time.h"
#include "bench/pop3_retrieval.h"
#include "bench/raw_tcp.h"
#include "bench/socket_stream.h"
#include "bench/text_conversion.h"
#include "bench/timer_accuracy.h"
#include "platform/text.h"

namespace plx::bench {
namespace {

// The defaults stand a second time in the text of usage(), so the two have to be changed together.
struct Options {
  int repeat = 5;
  int ticks = 3;
  std::size_t stream_mebibytes = 512;
  int idle_seconds = 60;
  std::string only;
};

void usage() {
  std::puts(
      "usage: parlix_bench [--repeat=N] [--ticks=N] [--stream-mib=N] [--only=TEXT]\n"
      "  --repeat=N      runs of each measurement (default 5); streams show the median and range\n"
      "  --ticks=N       ticks of 2222 ms in the timer measurement (default 3)\n"
      "  --stream-mib=N  MiB sent in each stream of 64 KiB texts (default 512; 1 KiB: an 8th;\n"
      "                  the one queued in one handler: half)\n"
      "  --idle-seconds=N  seconds each idle cost is measured over (default 60)\n"
      "  --only=TEXT     only the measurements whose name contains TEXT");
}

// Each option carries its value in the same argument, as in --repeat=7. atoi gives 0 for text that
// is no number, and the max raises that and negative values to 1, so --ticks=abc measures one
// tick.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Points into argv just past the prefix, or is null when the argument starts otherwise. An
    // empty value still gives a pointer, to the closing zero, so "--only=" counts as given.
    const auto value = [&](std::string_view name) -> const char* {
      return arg.starts_with(name) ? argv[i] + name.size() : nullptr;
    };
    if (const char* v = value("--repeat=")) {
      o.repeat = std::max(1, std::atoi(v));
    } else if (const char* v = value("--ticks=")) {
      o.ticks = std::max(1, std::atoi(v));
    } else if (const char* v = value("--stream-mib=")) {
      o.stream_mebibytes = static_cast<std::size_t>(std::max(1, std::atoi(v)));
    } else if (const char* v = value("--idle-seconds=")) {
      o.idle_seconds = std::max(1, std::atoi(v));
    } else if (const char* v = value("--only=")) {
      o.only = v;
    } else {
      usage();
      // Asking for help is a success; any other unknown argument ends with 2, so that a script
      // notices a mistyped option.
      std::exit(arg == "--help" ? 0 : 2);
    }
  }
  return o;
}

// `units` code points `c` as 16-bit text.
String repeated(char32_t c, std::size_t count) {
  String one;
  if (c < 0x10000) {
    one = String(1, static_cast<char16_t>(c));
  } else {
    // A code point above 0xFFFF takes two units. For U+1F600 the rest after subtracting 0x10000 is
    // 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
    one = {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
           static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
  }
  String text;
  for (std::size_t i = 0; i < count; ++i) text += one;
  return text;
}

// The letters a to z over and over. Each is one byte in UTF-8, so `count` is the size in bytes as
// well.
String ascii(std::size_t count) {
  String text(count, u'a');
  for (std::size_t i = 0; i < count; ++i) text[i] = static_cast<char16_t>(u'a' + i % 26);
  return text;
}

// A stream figure from the seconds of its runs, parlix's and the baseline's side by side: the
// ratio of each pair of runs, and the median throughput of each side.
Figure stream_figure(const std::string& name, const std::vector<double>& parlix,
                     const std::vector<double>& raw, std::size_t bytes, const std::string& baseline,
                     double goal) {
  std::vector<double> ratios;
  // Raw time over parlix's, so higher is better: 1 s against 1.25 s gives 0.8. Run i is paired
  // with run i, so `raw` needs at least as many runs as `parlix`.
  for (std::size_t i = 0; i < parlix.size(); ++i) ratios.push_back(raw[i] / parlix[i]);
  // Millions of bytes, while the sizes on the command line are in MiB: 512 MiB in one second show
  // as 537 MB/s.
  const double mb = static_cast<double>(bytes) / 1e6;
  return at_least(name, with_unit(mb / median(parlix), 0, "MB/s"),
                  baseline + " " + with_unit(mb / median(raw), 0, "MB/s"), ratios, goal);
}

// The same stream may be held against either way of writing, so the baseline's column says which
// it was.
std::string raw_name(RawWrites writes) {
  return writes == RawWrites::buffered ? "raw TCP, 64 KiB writes" : "raw TCP, a write per text";
}

// Runs the socket stream and the raw pump in turn, `repeat` times.
Figure stream(const std::string& name, const String& text, std::size_t total_bytes, double goal,
              int repeat, Sending sending, RawWrites writes) {
  const std::string bytes = to_utf8(text);
  // Counts UTF-8 bytes, not 16-bit units, and rounds down: 512 MiB in texts of 65,535 bytes are
  // 8,192 texts. A total smaller than one text still sends one.
  const std::size_t count = std::max<std::size_t>(1, total_bytes / bytes.size());
  std::vector<double> socket, raw;
  for (int i = 0; i < repeat; ++i) {
    // The two runs that make a ratio follow each other directly, so a change in the machine's load
    // is likelier to touch both.
    socket.push_back(socket_stream_seconds(text, count, sending));
    raw.push_back(raw_stream_seconds(bytes, count, writes, sending));
  }
  return stream_figure(name, socket, raw, bytes.size() * count, raw_name(writes), goal);
}

Figure chat_stream(const std::string& name, const String& text, std::size_t total_bytes,
                   double goal, int repeat, RawWrites writes) {
  const std::string bytes = to_utf8(text);
  const std::size_t count = std::max<std::size_t>(1, total_bytes / bytes.size());
  // One call returns the times of all the chat runs, so the raw runs come after them and not in
  // between. There is one raw run for each time returned, which keeps the pairs complete.
  const std::vector<double> chat = chat_stream_seconds(text, count, repeat);
  std::vector<double> raw;
  for (std::size_t i = 0; i < chat.size(); ++i) {
    raw.push_back(raw_stream_seconds(bytes, count, writes, Sending::windowed));
  }
  return stream_figure(name, chat, raw, bytes.size() * count, raw_name(writes), goal);
}

// The same comparison as round_trip, but the chat times all come from one call and the raw runs
// follow, one for each.
Figure chat_round_trip(int repeat) {
  const String text = ascii(64);
  constexpr std::size_t kTrips = 10'000;
  const std::vector<double> chat = chat_round_trip_seconds(text, kTrips, repeat);
  std::vector<double> raw, ratios;
  for (const double c : chat) {
    raw.push_back(raw_round_trip_seconds(to_utf8(text), kTrips));
    ratios.push_back(c / raw.back());
  }
  // The seconds are those of 10,000 trips, so the factor is 100: 0.25 s are 25 µs a trip.
  const double us = 1e6 / kTrips;
  return at_most("chat through two controls: round trip of a 64-byte text",
                 with_unit(median(chat) * us, 1, "µs"),
                 "raw TCP " + with_unit(median(raw) * us, 1, "µs"), ratios, 1.3);
}

Figure round_trip(int repeat) {
  const String text = ascii(64);
  const std::string bytes = to_utf8(text);
  constexpr std::size_t kTrips = 10'000;
  std::vector<double> socket, raw, ratios;
  for (int i = 0; i < repeat; ++i) {
    socket.push_back(socket_round_trip_seconds(text, kTrips));
    raw.push_back(raw_round_trip_seconds(bytes, kTrips));
    // parlix's time over the raw one, the other way round than for streams, so lower is better: 24
    // µs against 20 µs gives 1.2, within the goal of 1.3.
    ratios.push_back(socket.back() / raw.back());
  }
  const double us = 1e6 / kTrips;
  return at_most("round trip of a 64-byte text", with_unit(median(socket) * us, 1, "µs"),
                 "raw TCP " + with_unit(median(raw) * us, 1, "µs"), ratios, 1.3);
}

}  // namespace
}  // namespace plx::bench

int main(int argc, char** argv) {
  using namespace plx::bench;
  const Options o = parse(argc, argv);
  const std::size_t big = o.stream_mebibytes << 20;
  // Port 4900 is fixed, and other programs may use loopback: everything runs in a network
  // namespace of the bench's own where it can have one.
  const bool private_network = enter_private_network();
  if (!private_network) {
    // Goes to stderr, as the progress lines do, so that stdout holds nothing but the table.
    std::fprintf(stderr,
                 "parlix_bench: no network namespace of its own (needs root): the figures "
                 "through two controls are left out\n");
  }
  // Pairs a name with a function that measures only when called, so making the list costs no time.
  // --only is matched against these names and not against those in the table, which are sometimes
  // longer: "CPU" stands in the idle rows of the table but selects nothing here.
  std::vector<std::pair<std::string, std::function<Figure()>>> measures = {
    {"stream of 64 KiB ASCII texts",
     [&] {
       return stream("stream of 64 KiB ASCII texts", ascii(65536), big, 0.8, o.repeat,
                     Sending::windowed, RawWrites::each_text);
     }},
    {"stream of 64 KiB ASCII texts, all queued in one handler",
     [&] {
       // Shifting by 21 gives half the bytes in MiB, the same half that is sent below: 256 for the
       // default of 512.
       return stream("stream of 64 KiB ASCII texts, " + std::to_string(big >> 21) +
                         " MiB queued in one handler",
                     ascii(65536), big / 2, 0.7, o.repeat, Sending::all_at_once,
                     RawWrites::each_text);
     }},
    {"stream of 1 KiB ASCII texts",
     [&] {
       // An eighth of the bytes is still 65,536 texts by default, eight times as many as in the 64
       // KiB stream.
       return stream("stream of 1 KiB ASCII texts", ascii(1024), big / 8, 0.8, o.repeat,
                     Sending::windowed, RawWrites::buffered);
     }},
    {"stream of 1 KiB ASCII texts, against a write per text",
     [&] {
       // The stream of the entry before with another baseline: here raw TCP pays for a write per
       // text too, while there it fills 64 KiB writes.
       return stream("stream of 1 KiB ASCII texts, against a write per text", ascii(1024), big / 8,
                     0.8, o.repeat, Sending::windowed, RawWrites::each_text);
     }},
    {"stream of 64 KiB texts of 3-byte (CJK) characters",
     [&] {
       // 21,845 characters of 3 bytes are 65,535 bytes, the most whole ones that fit into 64 KiB.
       return stream("stream of 64 KiB texts of 3-byte (CJK) characters",
                     repeated(U'\u4E2D', 21845), big, 0.8, o.repeat, Sending::windowed,
                     RawWrites::each_text);
     }},
    {"stream of 64 KiB texts of 4-byte characters",
     [&] {
       // 16,384 characters of 4 bytes are exactly 64 KiB, made from 32,768 units because each is a
       // surrogate pair.
       return stream("stream of 64 KiB texts of 4-byte characters", repeated(U'\U0001F600', 16384),
                     big, 0.8, o.repeat, Sending::windowed, RawWrites::each_text);
     }},
    {"conversion of 64 KiB texts of 3-byte (CJK) characters",
     [&] {
       return text_conversion("conversion of 64 KiB texts of 3-byte (CJK) characters, both ways",
                              repeated(U'\u4E2D', 21845), big, 0.8, o.repeat);
     }},
    {"conversion of 64 KiB texts of 4-byte characters",
     [&] {
       return text_conversion("conversion of 64 KiB texts of 4-byte characters, both ways",
                              repeated(U'\U0001F600', 16384), big, 0.8, o.repeat);
     }},
    {"round trip of a 64-byte text", [&] { return round_trip(o.repeat); }},
    {"invitation scan", [&] { return invitation_scan(32, o.repeat); }},
    {"timer", [&] { return timer_accuracy(o.ticks); }},
    {"idle cost: waiter", [&] { return idle_waiter_cost(o.idle_seconds); }},
#if PARLIX_BENCH_QT
    {"idle cost: Qt widget", [&] { return idle_widget_cost(o.idle_seconds); }},
#endif
    {"memory", [&] { return control_memory(); }},
    {"POP3 retrieval", [&] { return pop3_retrieval(o.repeat); }},
    {"mail drop: deliveries", [&] { return drop_delivery(o.repeat); }},
    {"mail drop: POP3S retrieval", [&] { return drop_retrieval(o.repeat); }},
  };
  // These entries join the list only with a namespace of the bench's own; without one, --only
  // cannot select them either.
  if (private_network) {
    const std::vector<std::pair<std::string, std::function<Figure()>>> chat = {
        {"chat through two controls: stream of 64 KiB ASCII texts",
         [&] {
           return chat_stream("chat through two controls: stream of 64 KiB ASCII texts",
                              ascii(65536), big, 0.7, o.repeat, RawWrites::each_text);
         }},
        {"chat through two controls: stream of 1 KiB ASCII texts",
         [&] {
           return chat_stream("chat through two controls: stream of 1 KiB ASCII texts", ascii(1024),
                              big / 8, 0.8, o.repeat, RawWrites::buffered);
         }},
        {"chat through two controls: round trip", [&] { return chat_round_trip(o.repeat); }},
        {"idle cost: pair", [&] { return idle_pair_cost(o.idle_seconds); }},
        {"invitation sent from call, mapping by PCP",
         [&] { return invitation_time(false, o.repeat); }},
        {"invitation sent from call, mapping by UPnP",
         [&] { return invitation_time(true, o.repeat); }},
    };
    // Copies the functions, so `chat` may go at the end of this block. They hold references to `o`
    // and `big`, which belong to main and outlive the list.
    measures.insert(measures.end(), chat.begin(), chat.end());
  }
  std::vector<Figure> figures;
  // One try around the whole loop: a measurement that throws ends the run with status 1, and the
  // rows finished before it are not printed.
  try {
    for (const auto& [name, measure] : measures) {
      // Without --only the text is empty and is found in every name, so everything runs.
      if (name.find(o.only) == std::string::npos) continue;
      figures.push_back(measure());
      std::fprintf(stderr, "bench: %s done\n", name.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "parlix_bench: %s\n", e.what());
    return 1;
  }
  // A missed goal shows as NO in its row and leaves the exit status at 0.
  print_table(figures);
  return 0;
}
