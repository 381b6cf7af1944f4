/*
 * Starts the real mail servers and a drop of our own with the same password, to be measured side
 * by side. If the servers do not start, the caller gets null and the reason in `why`, which
 * not_measured can turn into an unmet Figure.
 */
#include "bench/drop_beside.h"

#include "maildrop/user_table.h"

namespace plx::bench {

std::unique_ptr<DropBeside> DropBeside::start(std::string& why) {
  auto side = std::make_unique<DropBeside>();
  side->servers = test::RealMailServers::start(
      why, {}, maildrop::hash_password(test::RealMailServers::kPassword));
  if (!side->servers) return nullptr;
  maildrop::Options options;
  options.pop3s_port = 0;
  options.host_name = "drop.bench";
  options.directory = side->directory.path() + "/drop";
  // Every loopback client counts as one: the figures' 16 connections come from it.
  options.max_connections_per_address = options.max_connections;
  side->drop = std::make_unique<maildrop::test::RunningDrop>(options);
  side->drop->on_loop([&] { (*side->drop)->add_user("bob", test::RealMailServers::kPassword); });
  return side;
}

Figure not_measured(const std::string& measure, const std::string& why, Figure goal) {
  goal.measure = measure;
  goal.parlix = "not measured";
  // Keeps the first line of the reason; without a line end, find gives npos and substr takes it
  // whole.
  goal.baseline = why.substr(0, why.find('\n'));
  goal.ratio = 0;
  goal.met = false;
  return goal;
}

}  // namespace plx::bench
