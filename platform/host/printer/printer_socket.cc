// AppSocket jobs; see printer_socket.h.
#include "platform/host/printer/printer_socket.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/monotonic_clock.h"

namespace kelm::host {
namespace {

// Waits for `events` on `fd` until `deadline` (MonotonicMs() clock) or until
// `stop` ends the wait. Returns the events that came, 0 on timeout,
// kWaitStopped, or -1 with errno.
int WaitUntil(int fd, short events, std::int64_t deadline, const PrinterStop& stop) {
  for (;;) {
    const std::int64_t left = deadline - MonotonicMs();
    if (left <= 0) return 0;
    const int ready = WaitForPrinter(fd, events, static_cast<int>(left), stop);
    if (ready != 0) return ready;
  }
}

// Closes a connection so that the printer sees it broken off (a reset),
// not as the end of a job to print.
void Reset(int fd) {
  const linger abort{1, 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(fd);
}

std::string Seconds(int ms) { return std::to_string((ms + 999) / 1000) + " s"; }

class SocketJob final : public PrinterJob {
 public:
  SocketJob(int fd, std::string label, SocketTimeouts timeouts, PrinterStop stop)
      : fd_(fd), label_(std::move(label)), timeouts_(timeouts), stop_(std::move(stop)) {}
  // Abandoned: the connection is reset, so that the printer drops what it
  // has of the job rather than print it.
  ~SocketJob() override {
    if (fd_ >= 0) Reset(fd_);
  }

  int Write(const Byte* data, std::size_t count) override {
    if (failed_ != 0) return failed_;
    // The printer may talk back while it takes the job; what it says is
    // read and dropped so that neither side waits on a full buffer.
    std::int64_t deadline = MonotonicMs() + timeouts_.drain_ms;
    while (count > 0) {
      const ssize_t sent = send(fd_, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        data += sent;
        count -= static_cast<std::size_t>(sent);
        deadline = MonotonicMs() + timeouts_.drain_ms;
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Lost(errno);
      const int events = WaitUntil(fd_, POLLOUT | POLLIN, deadline, stop_);
      if (events == kWaitStopped) return Failed(ECANCELED, "stopped");
      if (events < 0) return Lost(errno);
      if (events == 0) {
        return Failed(ETIMEDOUT,
                      "the printer took no more data for " + Seconds(timeouts_.drain_ms));
      }
      if ((events & POLLIN) != 0) {
        if (const int error = DropBackChannel(); error != 0) return error;
      }
    }
    return 0;
  }

  int Finish() override {
    if (failed_ != 0) return failed_;
    if (shutdown(fd_, SHUT_WR) != 0) return Lost(errno);
    // From here the printer has every byte and the end of the data: a job
    // that fails now may be printed all the same.
    NoteDelivered(label_);
    const std::int64_t deadline = MonotonicMs() + timeouts_.drain_ms;
    for (;;) {
      const int events = WaitUntil(fd_, POLLIN, deadline, stop_);
      if (events == kWaitStopped) return Failed(ECANCELED, "stopped");
      if (events < 0) return Lost(errno);
      if (events == 0) {
        return Failed(ETIMEDOUT, "the printer did not end the job (close the connection) within " +
                                     Seconds(timeouts_.drain_ms));
      }
      char buffer[512];
      const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got == 0) break;  // the printer closed: it has the job
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got < 0) return Lost(errno);
    }
    const int fd = fd_;
    fd_ = -1;
    close(fd);
    delivered_.clear();
    return 0;
  }

 private:
  // Reads and drops what the printer has sent. Returns 0, or the failure
  // when the printer closed or broke the connection before the job ended.
  int DropBackChannel() {
    for (;;) {
      char buffer[512];
      const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) continue;
      if (got == 0) return Failed(EPIPE, "the printer closed the connection before the job ended");
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return Lost(errno);
    }
  }

  int Lost(int error) {
    if (error == EPIPE || error == ECONNRESET) {
      return Failed(error,
                    "the printer broke the connection (" + std::string(std::strerror(error)) + ")");
    }
    return Failed(error, std::strerror(error));
  }

  int Failed(int error, const std::string& reason) {
    failed_ = Fail(error, label_, reason);
    return failed_;
  }

  int fd_;  // the connection, until Finish
  std::string label_;
  SocketTimeouts timeouts_;
  PrinterStop stop_;
  int failed_ = 0;
};

// Connects one address without blocking past `deadline`. Returns the
// descriptor, or -1 with errno (ETIMEDOUT when the time ran out).
// ECANCELED when `stop` ended the wait.
int ConnectBefore(const addrinfo& address, std::int64_t deadline, const PrinterStop& stop) {
  const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                        address.ai_protocol);
  if (fd < 0) return -1;
  if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS && errno != EINTR) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  const int events = WaitUntil(fd, POLLOUT, deadline, stop);
  int error = 0;
  if (events == kWaitStopped) {
    error = ECANCELED;
  } else if (events < 0) {
    error = errno;
  } else if (events == 0) {
    error = ETIMEDOUT;
  } else {
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  }
  if (error == 0) return fd;
  close(fd);
  errno = error;
  return -1;
}

}  // namespace

PrinterOpening OpenSocketJob(const std::string& label, const std::string& host, std::uint16_t port,
                             const SocketTimeouts& timeouts, const PrinterStop& stop) {
  PrinterOpening opening;
  const std::string where = host + " port " + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  const std::string service = std::to_string(port);
  const int looked_up = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
  if (looked_up != 0) {
    opening.error = label + ": cannot find the printer " + host + ": " + gai_strerror(looked_up);
    opening.host_errno = EHOSTUNREACH;
    return opening;
  }
  const std::int64_t deadline = MonotonicMs() + timeouts.connect_ms;
  int fd = -1;
  int error = ECONNREFUSED;
  for (const addrinfo* address = addresses; address != nullptr && fd < 0;
       address = address->ai_next) {
    fd = ConnectBefore(*address, deadline, stop);
    if (fd < 0) error = errno;
    if (error == ECANCELED) break;
  }
  freeaddrinfo(addresses);
  if (fd < 0) {
    opening.error = error == ECANCELED ? label + ": stopped"
                                       : label + ": cannot connect to " + where + ": " +
                                             ConnectFailure(error, timeouts.connect_ms);
    opening.host_errno = error == ECANCELED ? ECANCELED : ConnectErrno(error);
    return opening;
  }
  opening.job = std::make_unique<SocketJob>(fd, label, timeouts, stop);
  return opening;
}

}  // namespace kelm::host
