/*
 * Sets up a mail drop on the caller's loop and takes it down again. The constructor checks the
 * options, fills the one state that all ports share (users, store, TLS, limits), binds the ports
 * and only then begins to accept. From there each Listener hands its sockets to
 * ClientConnection::serve, after a look at whether the users file has changed. stop() closes
 * listeners and connections, and the destructor also waits for the workers, so the loop must
 * outlive the drop.
 */
#include "maildrop/mail_drop.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "maildrop/certificate.h"
#include "maildrop/client_connection.h"
#include "maildrop/login_brake.h"
#include "maildrop/maildir_store.h"
#include "maildrop/memory_store.h"

namespace plx::maildrop {
namespace {

// An empty result means that stat failed, with the reason left in errno, which the constructor
// reads. Inode and nanoseconds are in the stamp so that a file replaced by one of the same size
// within the same second still differs.
std::string file_stamp(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "";
  return std::to_string(info.st_ino) + "/" + std::to_string(info.st_size) + "/" +
         std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

// Reads the users file again when it has changed since it was read (add-user replaces it), so
// that a user added while the drop runs can log in at the next connection. A file that cannot
// be read now leaves the users as they were.
void refresh_users(SharedState& s) {
  if (s.users_file.empty()) return;
  const std::string stamp = file_stamp(s.users_file);
  if (stamp.empty() || stamp == s.users_stamp) return;
  // Kept before the file is loaded, so that a broken file is reported once and not at every
  // connection; it is tried again when it next changes.
  s.users_stamp = stamp;
  // Loaded into a table of its own, so that a file that fails halfway leaves the live users whole.
  // The added users are set last and so win over a line of the same name.
  UserTable fresh;
  try {
    fresh.load(s.users_file);
    for (const auto& [name, hash] : s.added_users) fresh.set_hash(name, hash);
  } catch (const MailDropError& e) {
    if (s.log) s.log(std::string(e.what()) + "; the users read before stay");
    return;
  }
  s.users = std::move(fresh);
  if (s.log) s.log("read the users file " + s.users_file + " again");
}

// One listening port. Its pending accept or pause holds it through shared_from_this, and it holds
// the state, so a handler that runs after the drop is gone still finds both.
struct Listener : std::enable_shared_from_this<Listener> {
  Listener(asio::io_context& io, std::shared_ptr<SharedState> s, std::string n, bool p, bool t)
      : acceptor(io),
        pause(io),
        state(std::move(s)),
        name(std::move(n)),
        pop3(p),
        implicit_tls(t) {}

  void accept() {
    acceptor.async_accept(
        [self = shared_from_this()](const asio::error_code& ec, asio::ip::tcp::socket socket) {
          // Closing the acceptor cannot take back a handler that is already queued with a good
          // socket, so the flag is what keeps a connection from starting after stop(). The socket
          // closes as it goes out of scope.
          if (self->stopped) return;
          if (!ec) {
            self->serve(std::move(socket));
            return self->accept();
          }
          // A failed accept (out of descriptors, say) is no reason to stop listening, but
          // trying again at once would fail again at once: a short pause first.
          self->pause.expires_after(std::chrono::milliseconds(100));
          self->pause.async_wait([self](const asio::error_code& wait) {
            if (!wait && !self->stopped) self->accept();
          });
        });
  }

  void serve(asio::ip::tcp::socket socket) {
    refresh_users(*state);
    ClientConnection::serve(
        state, std::move(socket),
        pop3 ? ClientConnection::Protocol::pop3 : ClientConnection::Protocol::smtp, implicit_tls);
  }

  asio::ip::tcp::acceptor acceptor;
  asio::steady_timer pause;
  std::shared_ptr<SharedState> state;
  std::string name;  // SMTP, SMTPS, POP3, POP3S
  bool pop3;
  bool implicit_tls;
  bool stopped = false;
  std::uint16_t port = 0;
};

std::string machine_name() {
  char name[256] = {};
  // One byte is held back because gethostname may leave a name that it cuts short without its
  // final zero.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

// The addresses of this machine's interfaces (IPv4, and IPv6 too when `v6`), link-local left
// out, for the names of a certificate.
std::vector<std::string> interface_addresses(bool v6) {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // An interface may have no address at all, and the family must not be read through a null
    // pointer.
    if (i->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    } else if (v6 && i->ifa_addr->sa_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr)) continue;
      ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    out.push_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

std::string with_port(const asio::ip::address& address, std::uint16_t port) {
  const std::string text = address.to_string();
  return (address.is_v6() ? "[" + text + "]" : text) + ":" + std::to_string(port);
}

}  // namespace

struct MailDrop::Impl {
  asio::io_context& io;
  Options options;
  std::shared_ptr<SharedState> state = std::make_shared<SharedState>();
  asio::ip::address address;
  std::vector<std::shared_ptr<Listener>> listeners;
  std::string mail_directory;
  CertificateFiles certificate;

  Impl(asio::io_context& i, Options o) : io(i), options(std::move(o)) {}

  // Binds one port but does not accept yet. No port means no listener; port 0 lets the system
  // choose one, which is why the port is read back from the acceptor at the end. The first step
  // that fails skips the rest, so its error is the one reported.
  void listen(const std::optional<std::uint16_t>& port, const char* name, bool pop3, bool tls) {
    if (!port) return;
    auto l = std::make_shared<Listener>(io, state, name, pop3, tls);
    const asio::ip::tcp::endpoint endpoint(address, *port);
    asio::error_code ec;
    l->acceptor.open(endpoint.protocol(), ec);
    // Must come before bind. It lets a drop that is started again take its port while old
    // connections on it are still in TIME_WAIT.
    if (!ec) l->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) l->acceptor.bind(endpoint, ec);
    if (!ec) l->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      throw MailDropError(std::string("cannot listen for ") + name + " on " +
                          with_port(address, *port) + ": " + ec.message());
    }
    l->port = l->acceptor.local_endpoint().port();
    listeners.push_back(l);
  }

  // 0 stands for a port that was not asked for. The number is a copy, so it can still be asked for
  // after stop() has closed the acceptor.
  std::uint16_t port_of(const char* name) const {
    for (const auto& l : listeners) {
      if (l->name == name) return l->port;
    }
    return 0;
  }

  std::vector<std::string> certificate_names() const {
    std::vector<std::string> names = {"localhost", "127.0.0.1", "::1"};
    // The machine's own name only when a certificate can hold it (it may hold a "_", say).
    if (certificate_name_ok(state->host_name)) names.insert(names.begin(), state->host_name);
    if (!address.is_unspecified()) {
      names.push_back(address.to_string());
    } else {
      // Listening on every interface: clients may come to any of its addresses.
      for (const std::string& a : interface_addresses(address.is_v6())) names.push_back(a);
    }
    for (const std::string& n : options.certificate_names) names.push_back(n);
    std::vector<std::string> unique;
    for (const std::string& n : names) {
      if (std::find(unique.begin(), unique.end(), n) == unique.end()) unique.push_back(n);
    }
    return unique;
  }
};

// The order matters: options are checked before a directory or certificate is touched, and the
// store and TLS are ready before a port is bound. Whatever fails throws MailDropError here or
// comes out of the call that failed, and no client has been accepted by then.
MailDrop::MailDrop(asio::io_context& io, Options options)
    : impl_(std::make_unique<Impl>(io, std::move(options))) {
  Impl& d = *impl_;
  const Options& o = d.options;
  asio::error_code ec;
  d.address = asio::ip::make_address(o.listen_address, ec);
  if (ec) {
    throw MailDropError("the listen address \"" + o.listen_address +
                        "\" is not a numeric IPv4 or IPv6 address");
  }
  // True when exactly one of the two is given.
  if (o.certificate_file.empty() != o.key_file.empty()) {
    throw MailDropError("give both a certificate file and its key file, or neither");
  }
  if (o.max_message_size == 0) throw MailDropError("the message size limit must be above 0");
  if (o.max_connections == 0 || o.max_connections_per_address == 0 ||
      o.login_delay_addresses == 0) {
    throw MailDropError("the connection limits and the addresses remembered must be above 0");
  }
  for (const auto& [time, name] : {std::pair{o.idle_timeout, "the idle time-out"},
                                   std::pair{o.line_timeout, "the line time-out"},
                                   std::pair{o.handshake_timeout, "the handshake time-out"},
                                   std::pair{o.login_delay, "the login delay"},
                                   std::pair{o.max_login_delay, "the longest login delay"}}) {
    if (time <= std::chrono::milliseconds(0)) {
      throw MailDropError(std::string(name) + " must be above 0");
    }
  }
  SharedState& s = *d.state;
  s.host_name = o.host_name.empty() ? machine_name() : o.host_name;
  s.max_message_size = o.max_message_size;
  s.max_connections = o.max_connections;
  s.max_connections_per_address = o.max_connections_per_address;
  s.idle_timeout = o.idle_timeout;
  s.line_timeout = o.line_timeout;
  s.handshake_timeout = o.handshake_timeout;
  s.login_brake = std::make_unique<LoginBrake>(LoginBrake::Settings{
      .first = o.login_delay, .longest = o.max_login_delay, .addresses = o.login_delay_addresses});
  s.log = o.log;
  // Made now, so that the first login as an unknown name takes no longer than the next ones.
  dummy_password_hash();
  if (!o.users_file.empty()) {
    s.users_file = o.users_file;
    // Stamped before it is loaded: if the file is replaced in between, the stamp is the older one
    // and the next connection reads it again. The test below uses the errno of this call, so
    // nothing that could change errno may come between them.
    s.users_stamp = file_stamp(o.users_file);
    // A file that does not exist yet holds no users; it is read once add-user has made it.
    if (!s.users_stamp.empty() || errno != ENOENT) s.users.load(o.users_file);
  }
  if (o.directory.empty()) {
    s.store = std::make_unique<MemoryStore>();
  } else {
    // Makes the last part of the path only, so its parent must exist. A directory left from an
    // earlier run is fine; a new one is open to its owner alone.
    if (::mkdir(o.directory.c_str(), 0700) != 0 && errno != EEXIST) {
      throw MailDropError("cannot make " + o.directory + ": " + std::strerror(errno));
    }
    d.mail_directory = o.directory + "/mail";
    s.store = std::make_unique<MaildirStore>(d.mail_directory,
                                             o.file_system ? *o.file_system : system_file_system());
  }

  // Given files come first; otherwise the drop's directory holds the certificate, and a drop
  // without one makes it in memory, where no path is set.
  if (!o.certificate_file.empty()) {
    d.certificate = certificate_from(o.certificate_file, o.key_file);
  } else if (!o.directory.empty()) {
    d.certificate = certificate_in(o.directory + "/tls", d.certificate_names());
  } else {
    d.certificate = make_self_signed(d.certificate_names());
  }
  ec = use_certificate(s, d.certificate.certificate_pem, d.certificate.key_pem);
  if (ec) {
    throw MailDropError("cannot use the TLS certificate " +
                        (d.certificate.certificate_path.empty() ? std::string("made in memory")
                                                                : d.certificate.certificate_path) +
                        ": " + ec.message());
  }

  d.listen(o.smtp_port, "SMTP", false, false);
  d.listen(o.smtps_port, "SMTPS", false, true);
  d.listen(o.pop3_port, "POP3", true, false);
  d.listen(o.pop3s_port, "POP3S", true, true);
  // Accepting starts after the last port is bound, so a port that is taken makes the constructor
  // throw with no accept pending on the others.
  for (const auto& l : d.listeners) l->accept();
}

MailDrop::~MailDrop() {
  stop();
  // Work in flight holds its connection, whose result goes to the loop: it must be done while
  // the loop is still there.
  impl_->state->workers.join();
}

void MailDrop::add_user(std::string_view name, std::string_view password) {
  SharedState& s = *impl_->state;
  s.users.add(name, password);
  // The hash is kept, not the password, under the canonical name; refresh_users puts it into each
  // table it reads from the file, which would otherwise lose this user.
  s.added_users.emplace_back(canonical_user(name), s.users.hash_of(name));
}

void MailDrop::deliver(std::string_view user, std::string_view message) {
  SharedState& s = *impl_->state;
  if (!s.users.exists(user)) throw MailDropError("no such user: " + std::string(user));
  // The store reports failure as a runtime_error; it is passed on as a MailDropError with the same
  // text, the type used for an unknown user too.
  try {
    s.store->deliver({canonical_user(user)}, message);
  } catch (const std::runtime_error& e) {
    throw MailDropError(e.what());
  }
}

// An unknown user gives the same empty list as an empty mailbox. The messages come in the order in
// which the store lists them.
std::vector<std::string> MailDrop::messages(std::string_view user) const {
  SharedState& s = *impl_->state;
  std::vector<std::string> out;
  if (!s.users.exists(user)) return out;
  const std::string name = canonical_user(user);
  for (const StoredMessage& m : s.store->list(name)) out.push_back(s.store->read(name, m.key));
  return out;
}

std::uint16_t MailDrop::smtp_port() const {
  return impl_->port_of("SMTP");
}
std::uint16_t MailDrop::pop3_port() const {
  return impl_->port_of("POP3");
}
std::uint16_t MailDrop::smtps_port() const {
  return impl_->port_of("SMTPS");
}
std::uint16_t MailDrop::pop3s_port() const {
  return impl_->port_of("POP3S");
}
const std::string& MailDrop::certificate_path() const {
  return impl_->certificate.certificate_path;
}
const std::string& MailDrop::certificate_pem() const {
  return impl_->certificate.certificate_pem;
}

std::vector<std::string> MailDrop::start_lines() const {
  const Impl& d = *impl_;
  std::vector<std::string> lines;
  for (const auto& l : d.listeners) {
    // Says how a client gets to TLS on this port: from the first byte, or by the command that its
    // protocol has for it.
    const char* how = l->implicit_tls ? "TLS" : l->pop3 ? "STLS" : "STARTTLS";
    lines.push_back(l->name + " on " + with_port(d.address, l->port) + " (" + how + ")");
  }
  if (!d.address.is_loopback()) {
    lines.push_back("listening beyond this machine: other machines can reach these ports");
  }
  lines.push_back(d.mail_directory.empty()
                      ? "mailboxes in memory: mail is lost when the drop stops"
                      : "mailboxes in " + d.mail_directory + " (one Maildir per user)");
  std::string users;
  for (const std::string& name : d.state->users.names())
    users += (users.empty() ? "" : ", ") + name;
  lines.push_back(users.empty() ? "users: none, so no mail is accepted" : "users: " + users);
  if (d.certificate.certificate_path.empty()) {
    lines.push_back("certificate: made in memory for this run");
  } else {
    lines.push_back("certificate: " + d.certificate.certificate_path +
                    (d.certificate.made ? " (made now)" : "") +
                    "; clients elsewhere trust it as their CA file");
  }
  return lines;
}

// May be called more than once, as the destructor calls it again: a closed acceptor closes without
// effect and the list of connections is empty by then. It does not wait; cancelled handlers still
// run when the loop gets to them.
void MailDrop::stop() {
  for (const auto& l : impl_->listeners) {
    // Set before the cancel and the close, so that a handler of either finds it and does not
    // accept again.
    l->stopped = true;
    l->pause.cancel();
    asio::error_code ignored;
    l->acceptor.close(ignored);
  }
  for (const Held& held : impl_->state->connections) {
    // The list does not own its connections, so one that has already ended gives null here and is
    // passed over.
    if (const auto connection = held.connection.lock()) connection->close();
  }
  impl_->state->connections.clear();
}

}  // namespace plx::maildrop
