// The drop's client connections on real sockets on 127.0.0.1, over a shared state the test
// makes itself, so that it can watch what the dialogues ask of the store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "maildrop/client_connection.h"
#include "maildrop/memory_store.h"
#include "testing/maildrop/raw_client.h"

namespace plx::maildrop {
namespace {

using namespace std::chrono_literals;

// A store that counts the messages read out of it (on the drop's loop, watched from the test).
class CountingStore : public MemoryStore {
 public:
  std::string read(const std::string& user, const std::string& key) override {
    ++reads;
    return MemoryStore::read(user, key);
  }
  std::atomic<int> reads = 0;
};

// POP3 connections served on a loop of their own thread, over `state`.
class ServedPop3 {
 public:
  explicit ServedPop3(std::shared_ptr<SharedState> state) : state_(std::move(state)) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ServedPop3() {
    asio::post(io_, [this] {
      acceptor_.close();
      for (const Held& held : state_->connections) {
        if (const auto c = held.connection.lock()) c->close();
      }
    });
    work_.reset();
    thread_.join();
    state_->workers.join();  // nothing in flight may post to the loop once it is gone
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      ClientConnection::serve(state_, std::move(socket), ClientConnection::Protocol::pop3, false);
      accept();
    });
  }

  std::shared_ptr<SharedState> state_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::ip::tcp::acceptor acceptor_{io_};
  std::thread thread_;
};

std::shared_ptr<SharedState> pop3_state(std::unique_ptr<MailStore> store) {
  auto state = std::make_shared<SharedState>();
  state->users.add("bob", "secret");
  state->store = std::move(store);
  state->host_name = "drop.test";
  state->max_message_size = 10 * 1024 * 1024;
  state->max_connections = 4;
  state->max_connections_per_address = 4;
  state->idle_timeout = 60s;
  state->line_timeout = 60s;
  state->handshake_timeout = 60s;
  return state;
}

// A client that pipelines many RETR of a large message and reads nothing holds one answer of
// the drop's at a time (and what the system's buffers take): the drop reads the message for
// the next answer only once the one before has gone out.
TEST(ClientConnectionTest, PipelinedRetrOfAClientThatDoesNotReadAreAnsweredOneAtATime) {
  auto store = std::make_unique<CountingStore>();
  CountingStore& counting = *store;
  std::string message = "Subject: big\r\n\r\n";
  while (message.size() < 4 * 1024 * 1024) message += std::string(990, 'x') + "\r\n";
  store->deliver({"bob"}, message);
  ServedPop3 served(pop3_state(std::move(store)));

  constexpr int kRetr = 30;
  test::RawClient client("127.0.0.1", served.port());
  client.line();
  client.pop("USER bob");
  ASSERT_EQ(client.pop("PASS secret").substr(0, 7), "+OK bob");
  std::string commands;
  for (int i = 0; i < kRetr; ++i) commands += "RETR 1\r\n";
  client.send(commands);
  const std::string status = "+OK " + std::to_string(message.size()) + " octets";
  ASSERT_EQ(client.line(), status);
  // The drop has begun to answer; given time, it fills the system's buffers and waits.
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(counting.reads, 6) << "answers made for a client that reads nothing";
  for (int i = 0; i < kRetr; ++i) {
    if (i > 0) {
      ASSERT_EQ(client.line(), status) << i;
    }
    ASSERT_EQ(client.pop_body().size(), message.size()) << i;
  }
  EXPECT_EQ(counting.reads, kRetr);
  EXPECT_EQ(client.pop("QUIT"), "+OK drop.test signing off");
}

}  // namespace
}  // namespace plx::maildrop
