/*
 * Puts one large message into bob's mailbox on both servers, then has the same reader fetch it
 * from each in turn and divides the two times of every round.
 */
#include "bench/drop_retrieval.h"

#include <vector>

#include "bench/drop_beside.h"
#include "bench/pop3_retrieval.h"
#include "bench/spread.h"

namespace plx::bench {

Figure drop_retrieval(int repeat) {
  const std::string name =
      "mail drop: POP3S retrieval of a 10 MiB message, against Dovecot (ratio: time)";
  std::string why;
  const auto side = DropBeside::start(why);
  if (!side)
    return not_measured(name, "Dovecot cannot start here: " + why, at_most("", "", "", 0, 1.1));
  const std::string message = big_message();
  side->servers->deliver("bob", message);
  maildrop::MailDrop& drop = **side->drop;
  // The message is in both mailboxes before the first clock starts, so storing it counts for
  // neither side. The drop is already running, which is why its delivery is handed to on_loop.
  side->drop->on_loop([&] { drop.deliver("bob", message); });
  std::vector<double> ours, dovecot, ratios;
  for (int i = 0; i < repeat; ++i) {
    ours.push_back(reader_seconds(drop.pop3s_port(), "bob", test::RealMailServers::kPassword,
                                  drop.certificate_path(), message.size()));
    dovecot.push_back(reader_seconds(side->servers->pop3s_port(), test::RealMailServers::kBob,
                                     test::RealMailServers::kPassword, side->servers->ca_file(),
                                     message.size()));
    // Time over time, so less is better: 105 ms against 100 ms gives 1.05, within the goal of 1.1.
    ratios.push_back(ours.back() / dovecot.back());
  }
  const Spread ratio = spread_of(ratios);
  return at_most(name, with_ratios(spread_text(spread_of(ours), 1e3, 1, "ms"), ratio, repeat),
                 "Dovecot " + spread_text(spread_of(dovecot), 1e3, 1, "ms"), ratio.median, 1.1);
}

}  // namespace plx::bench
