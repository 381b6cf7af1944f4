#include "qt/qt_mail_loop.h"

#include <chrono>
#include <string>
#include <utility>

#include <QHostAddress>
#include <QMetaObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include "qt/qt_alarm.h"

namespace plx::qt {
namespace {

// How long close() may take to write what was queued (a QUIT) before it drops the connection.
constexpr std::chrono::seconds kCloseLimit{5};

QSslConfiguration tls_of(const MailSettings& settings) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setProtocol(QSsl::TlsV1_2OrLater);
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (!settings.ca_file.empty()) {
    tls.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(settings.ca_file)));
  }
  return tls;
}

// One session's connection. What it is doing changes only in enter(), along the arrows of
// MailTransport's states, Qt's socket looking the name up while Connecting.
class Session final : public std::enable_shared_from_this<Session> {
 public:
  enum class State { Connecting, Securing, Open, UpgradeDue, Upgrading, Closing, Closed };

  Session(const MailEnvironment& environment, ServerName server, MailTransport::Handlers handlers)
      : server_(std::move(server)), handlers_(std::move(handlers)), socket_(new QSslSocket) {
    socket_->setSslConfiguration(tls_of(environment.settings));
    socket_->setPeerVerifyName(QString::fromStdString(server_.host));
    deadline_.setSingleShot(true);
    QObject::connect(&deadline_, &QTimer::timeout, [this] { timed_out(); });
    QObject::connect(socket_, &QAbstractSocket::connected, [this] { on_connected(); });
    QObject::connect(socket_, &QSslSocket::encrypted, [this] { on_encrypted(); });
    QObject::connect(socket_, &QIODevice::readyRead, [this] { on_readable(); });
    QObject::connect(socket_, &QIODevice::bytesWritten, [this] { after_writes(); });
    QObject::connect(socket_, &QSslSocket::encryptedBytesWritten, [this] { after_writes(); });
    QObject::connect(socket_, &QAbstractSocket::disconnected, [this] {
      if (state_ == State::Closing) enter(State::Closed);
    });
    QObject::connect(socket_, &QAbstractSocket::errorOccurred,
                     [this](QAbstractSocket::SocketError error) { on_error(error); });
  }
  // The socket may be in one of its own signals: it goes later, from the loop.
  ~Session() {
    socket_->disconnect();
    if (socket_->state() != QAbstractSocket::ClosingState) socket_->abort();
    socket_->deleteLater();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start(std::chrono::milliseconds timeout) {
    arm(timeout, "time-out after " + seconds_text(timeout) + " connecting");
    const QString host = QString::fromStdString(server_.host);
    if (server_.implicit_tls) {
      socket_->connectToHostEncrypted(host, server_.port);
    } else {
      socket_->connectToHost(host, server_.port);
    }
  }

  // The handlers are called, and the owner's calls count, until close(), the owner's end or
  // a failure.
  bool owner_listens() const { return state_ != State::Closing && state_ != State::Closed; }

  void write(std::string bytes) {
    if (bytes.empty() || !owner_listens()) return;
    socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    // At once, as asio's transport does, rather than on the loop's next turn.
    socket_->flush();
  }
  void start_tls(std::chrono::milliseconds timeout) {
    if (state_ != State::Open || socket_->isEncrypted()) return;
    tls_timeout_ = timeout;
    enter(State::UpgradeDue);
  }
  void expect(std::chrono::milliseconds timeout, const std::string& what) {
    if (!owner_listens()) return;
    waiting_for_ = "waiting for " + what;
    arm(timeout, "time-out after " + seconds_text(timeout) + " waiting for " + what);
  }
  void expect_nothing() {
    if (!owner_listens()) return;
    deadline_.stop();
    waiting_for_ = "idle";
  }
  void close() {
    switch (state_) {
      case State::Connecting:
      case State::Securing:
        return enter(State::Closed);
      case State::Open:
      case State::UpgradeDue:
      case State::Upgrading:
        return enter(State::Closing);
      case State::Closing:
      case State::Closed:
        return;
    }
  }
  void drop() {
    if (owner_listens()) enter(State::Closed);
  }

 private:
  void enter(State next) {
    const State previous = std::exchange(state_, next);
    switch (next) {
      case State::Connecting:
      case State::Securing:
        return;  // the handshake of implicit TLS starts by itself; the time-out still runs
      case State::Open:
        if (previous == State::Upgrading) {
          if (handlers_.tls_started) {
            auto handler = handlers_.tls_started;
            handler();
          }
        } else if (handlers_.connected) {
          auto handler = handlers_.connected;
          handler(socket_->peerAddress().isLoopback(),
                  socket_->localAddress().toString().toStdString());
        }
        return;
      case State::UpgradeDue:
        return after_writes();
      case State::Upgrading:
        arm(tls_timeout_, "time-out after " + seconds_text(tls_timeout_) + " in the TLS handshake");
        handshaking_ = true;
        return socket_->startClientEncryption();
      case State::Closing:
        // Its owner may let go of it now: it keeps itself until the QUIT is written.
        self_ = shared_from_this();
        arm(kCloseLimit, std::string());
        return after_writes();
      case State::Closed: {
        deadline_.stop();
        // Dropped at once unless it has ended already: aborting a socket that is ending
        // its TLS session on its own leaves Qt's TLS backend with a freed session.
        if (socket_->state() != QAbstractSocket::UnconnectedState &&
            socket_->state() != QAbstractSocket::ClosingState) {
          socket_->abort();
        }
        // Let go from the loop: this may be in a signal of the socket.
        if (self_) QTimer::singleShot(0, [last = std::move(self_)] {});
        return;
      }
    }
  }

  void on_connected() {
    if (state_ == State::Connecting) enter(server_.implicit_tls ? State::Securing : State::Open);
  }
  void on_encrypted() {
    handshaking_ = false;
    if (state_ == State::Securing || state_ == State::Upgrading) return enter(State::Open);
    if (state_ == State::Closing) after_writes();  // closed during the upgrade
  }
  void on_readable() {
    const QByteArray bytes = socket_->readAll();
    if (!owner_listens() || !handlers_.received || bytes.isEmpty()) return;
    auto handler = handlers_.received;
    handler(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  }
  // Runs what waits for the output to be written: the TLS upgrade, or the close. A close()
  // during the upgrade waits for the handshake's end before it writes anything.
  void after_writes() {
    if (handshaking_ || socket_->bytesToWrite() > 0 || socket_->encryptedBytesToWrite() > 0) return;
    // The socket ends its side of TLS and the connection by itself; it says when.
    if (state_ == State::Closing) return socket_->disconnectFromHost();
    if (state_ == State::UpgradeDue) enter(State::Upgrading);
  }

  void on_error(QAbstractSocket::SocketError error) {
    const std::string text = socket_->errorString().toStdString();
    switch (state_) {
      case State::Connecting:
        return fail(error == QAbstractSocket::HostNotFoundError
                        ? "could not find the server: " + text
                        : "could not connect: " + text);
      case State::Securing:
      case State::Upgrading:
        return fail("TLS failed: " + text);
      case State::Open:
      case State::UpgradeDue:
        return fail(error == QAbstractSocket::RemoteHostClosedError
                        ? "the server closed the connection while " + waiting_for_
                        : "the connection failed while " + waiting_for_ + ": " + text);
      case State::Closing:
        return enter(State::Closed);
      case State::Closed:
        return;
    }
  }
  void timed_out() {
    if (state_ == State::Closed) return;
    if (state_ == State::Closing) return enter(State::Closed);
    fail(deadline_text_);
  }
  void arm(std::chrono::milliseconds timeout, std::string text) {
    deadline_text_ = std::move(text);
    deadline_.start(timeout);
  }
  void fail(const std::string& text) {
    if (state_ == State::Closed) return;
    const bool told = owner_listens();
    enter(State::Closed);
    if (told && handlers_.failed) {
      auto handler = handlers_.failed;
      handler(text);
    }
  }

  ServerName server_;
  MailTransport::Handlers handlers_;
  QSslSocket* socket_;  // deleted later, never inside one of its signals
  QTimer deadline_;
  std::string deadline_text_;
  State state_ = State::Connecting;
  std::string waiting_for_ = "the server";
  std::chrono::milliseconds tls_timeout_{0};
  bool handshaking_ = false;       // the upgrade's handshake runs
  std::shared_ptr<Session> self_;  // while Closing
};

class QtTransport final : public MailLoop::Transport {
 public:
  QtTransport(const MailEnvironment& environment, const ServerName& server,
              MailTransport::Handlers handlers)
      : session_(std::make_shared<Session>(environment, server, std::move(handlers))) {
    session_->start(environment.settings.connect_timeout);
  }
  // Closes at once unless close() came first; no handler is called any more.
  ~QtTransport() override { session_->drop(); }

  void write(std::string bytes) override { session_->write(std::move(bytes)); }
  void start_tls(std::chrono::milliseconds timeout) override { session_->start_tls(timeout); }
  void expect(std::chrono::milliseconds timeout, const std::string& what) override {
    session_->expect(timeout, what);
  }
  void expect_nothing() override { session_->expect_nothing(); }
  void close() override { session_->close(); }

 private:
  std::shared_ptr<Session> session_;
};

}  // namespace

QtMailLoop::QtMailLoop() {
  posted_timer_.setSingleShot(true);
  QObject::connect(&posted_timer_, &QTimer::timeout, [this] { run_posted(); });
}

void QtMailLoop::post(std::function<void()> work) {
  posted_.push_back(std::move(work));
  if (!posted_timer_.isActive()) posted_timer_.start(0);
}

void QtMailLoop::post_from_thread(std::function<void()> work) {
  QMetaObject::invokeMethod(&receiver_, std::move(work), Qt::QueuedConnection);
}

// What is posted meanwhile waits for the next round.
void QtMailLoop::run_posted() {
  for (auto round = std::exchange(posted_, {}); !round.empty(); round.pop_front()) {
    round.front()();
  }
}

std::unique_ptr<Alarm> QtMailLoop::alarm() {
  return std::make_unique<QtAlarm>();
}

std::unique_ptr<MailLoop::Transport> QtMailLoop::connect(const MailEnvironment& environment,
                                                         const ServerName& server,
                                                         MailTransport::Handlers handlers) {
  return std::make_unique<QtTransport>(environment, server, std::move(handlers));
}

}  // namespace plx::qt
