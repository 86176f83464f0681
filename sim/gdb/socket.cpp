/*
 * Turns endpoint text into a listening TCP socket and carries one debugger's bytes over it.
 * parseEndpoint splits the text, the Listener constructor binds it, and accept hands out a
 * Connection that keeps a reference to its Listener, so the Listener must outlive it. While a
 * Connection is in receive, one poll watches its own socket, the listening socket and the callers
 * already turned away, so refusals happen only inside that call. Failures of setup or accept throw
 * SocketError; a failure on the accepted connection clears open_ for good, and receive and send
 * then return false.
 */
#include "gdb/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace sim::gdb {

namespace {

// Debuggers turned away and not yet hung up that are kept open; the oldest is closed past this.
constexpr size_t MAX_TURNED_AWAY = 8;

// At most five digits keep v at 99999 or less, so it cannot overflow before the range check.
// Leading zeros pass within that length: "00080" gives 80, while "65536" fails the last test.
std::optional<uint16_t> parsePort(const std::string &text) {
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(v);
}

// IPv6 addresses get brackets so that the port's colon stands apart from theirs. A family that is
// neither IPv4 nor IPv6 falls through with the initial values and gives "[?]:0".
std::string describe(const sockaddr_storage &addr) {
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (addr.ss_family == AF_INET) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(&addr);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (addr.ss_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&addr);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
    }
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, so the loop drops what was taken and offers the
        // rest. MSG_NOSIGNAL turns a write to a closed peer into an error return; without it
        // SIGPIPE would by default end the process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

std::optional<Endpoint> parseEndpoint(const std::string &text, std::string *reason) {
    auto fail = [reason](const std::string &why) -> std::optional<Endpoint> {
        if (reason != nullptr)
            *reason = why;
        return std::nullopt;
    };
    Endpoint e;
    // Text without a colon is taken whole as the port, and the host keeps its default.
    std::string port = text;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find("]:");
        if (close == std::string::npos || close == 1)
            return fail("\"" + text + "\" is not [ADDRESS]:PORT");
        // For "[::1]:1234" close is 4, so the host is the three characters from 1, "::1", and the
        // port starts at 6. A close of 1 would mean empty brackets.
        e.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        // Splitting at the last colon leaves any earlier one in the host, which is how an
        // unbracketed "::1:80" is recognised and rejected below.
        e.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (e.host.empty())
            return fail("\"" + text + "\" names no host before the port");
        if (e.host.find(':') != std::string::npos)
            return fail("\"" + text + "\": an IPv6 address goes in brackets, [ADDRESS]:PORT");
    }
    auto p = parsePort(port);
    if (!p)
        return fail("\"" + port + "\" is no port number (0 to 65535)");
    e.port = *p;
    return e;
}

const char Listener::REFUSAL[] = "E.another debugger is connected; one at a time";

Listener::Listener(const Endpoint &where) : host_(where.host) {
    const std::string name =
        (where.host.find(':') != std::string::npos ? "[" + where.host + "]" : where.host) + ":" +
        std::to_string(where.port);
    // Addresses only (and localhost): no name service is asked, nothing can wait on it.
    const std::string host = where.host == "localhost" ? "127.0.0.1" : where.host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(where.port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    // getaddrinfo reports through its own codes, not errno, so the text comes from gai_strerror.
    if (rc != 0)
        throw SocketError(name + ": " + gai_strerror(rc));
    int error = 0;
    // The first address that can be bound and listened on wins. error keeps the errno of the
    // latest failure, because the cleanup calls may overwrite errno before the exception is built.
    for (addrinfo *ai = found; ai != nullptr; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        // Lets a restarted program bind its port again while old connections on it are still in
        // TIME_WAIT.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
            error = errno;
            ::close(fd);
            continue;
        }
        fd_ = fd;
        ipv6_ = ai->ai_family == AF_INET6;
        break;
    }
    freeaddrinfo(found);
    if (fd_ < 0)
        throw SocketError(name + ": " + std::strerror(error));
    // For port 0 the system picks the port at bind time, so the real one has to be read back from
    // the socket.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd_, reinterpret_cast<sockaddr *>(&bound), &len) != 0) {
        // A constructor that throws runs no destructor, so the socket has to be closed here.
        error = errno;
        ::close(fd_);
        throw SocketError(name + ": " + std::strerror(error));
    }
    port_ = bound.ss_family == AF_INET6
                ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&bound)->sin6_port)
                : ntohs(reinterpret_cast<const sockaddr_in *>(&bound)->sin_port);
}

Listener::~Listener() {
    for (int fd : turnedAway_)
        ::close(fd);
    if (fd_ >= 0)
        ::close(fd_);
}

// The timeout is poll's: 0 only looks, a negative one waits without limit. A failed or interrupted
// poll counts as no caller, so a signal can end the wait early.
bool Listener::waitForCaller(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN);
}

std::string Listener::address() const {
    return (ipv6_ || host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_) + ":" +
           std::to_string(port_);
}

std::unique_ptr<Connection> Listener::accept() {
    sockaddr_storage peer{};
    int fd;
    for (;;) {
        // accept4 overwrites len, so it is set afresh for each try. ECONNABORTED means a queued
        // caller hung up before it was taken; the loop then waits for the next one.
        socklen_t len = sizeof peer;
        fd = ::accept4(fd_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        if (fd >= 0)
            break;
        if (errno != EINTR && errno != ECONNABORTED)
            throw SocketError(address() + ": " + std::strerror(errno));
    }
    // Packets are small and each waits for its answer: send them at once.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Connection's constructor is private and open to Listener as a friend; std::make_unique could
    // not call it.
    return std::unique_ptr<Connection>(new Connection(*this, fd, describe(peer)));
}

// Takes one caller per call. Any others leave the listening socket readable, so the next poll in
// receive reports them.
void Listener::refuseWaiting() {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int fd =
        ::accept4(fd_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    // The "+" acknowledges the caller's first packet and the refusal stands as its reply. Shutting
    // down only the sending side ends the stream after it while input can still be read.
    sendAll(fd, "+" + framePacket(REFUSAL));
    ::shutdown(fd, SHUT_WR);
    // Keeping at most MAX_TURNED_AWAY sockets is also what makes them fit the fixed array in
    // Connection::receive.
    if (turnedAway_.size() >= MAX_TURNED_AWAY) {
        ::close(turnedAway_.front());
        turnedAway_.erase(turnedAway_.begin());
    }
    turnedAway_.push_back(fd);
    if (refused)
        refused(describe(peer));
}

void Listener::drainTurnedAway() {
    for (auto it = turnedAway_.begin(); it != turnedAway_.end();) {
        bool gone = false;
        for (;;) {
            char buf[512];
            const ssize_t r = ::recv(*it, buf, sizeof buf, MSG_DONTWAIT);
            if (r > 0)
                continue;
            // Zero is the caller's end of stream and closes the socket, as does a real error.
            // Would-block means it is still connected with nothing to read, so it stays.
            gone = r == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK);
            if (r < 0 && errno == EINTR)
                continue;
            break;
        }
        if (gone) {
            ::close(*it);
            it = turnedAway_.erase(it);
        } else {
            ++it;
        }
    }
}

Connection::Connection(Listener &listener, int fd, std::string peer)
    : listener_(listener), fd_(fd), peer_(std::move(peer)) {}

Connection::~Connection() {
    ::close(fd_);
}

// Appends to bytes. Without wait it returns true even when nothing has arrived; with wait it
// returns true only with data, and false on an interrupt or a lost connection.
bool Connection::receive(std::string &bytes, bool wait) {
    while (open_) {
        if (wait && interrupted())
            return false;
        // This debugger, the listening socket, and the debuggers turned away not yet gone.
        std::array<pollfd, 2 + MAX_TURNED_AWAY> fds;
        fds[0] = {fd_, POLLIN, 0};
        fds[1] = {listener_.fd_, POLLIN, 0};
        size_t count = 2;
        for (int fd : listener_.turnedAway_)
            fds[count++] = {fd, POLLIN, 0};
        // A signal may set the flag just after the check above, so with a flag installed the wait
        // is cut into slices of INTERRUPT_POLL_MS.
        const int n = ::poll(fds.data(), count, !wait ? 0 : interrupt_ ? INTERRUPT_POLL_MS : -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            open_ = false;
            break;
        }
        // One drain covers all the refused sockets. It comes before refuseWaiting so that callers
        // who have hung up give back their places before the oldest might have to be closed.
        for (size_t i = 2; i < count; ++i)
            if (fds[i].revents != 0) {
                listener_.drainTurnedAway();
                break;
            }
        if (fds[1].revents & POLLIN)
            listener_.refuseWaiting();
        // Hang-up and error events count too: recv turns them into an end of stream or an errno.
        if (fds[0].revents != 0) {
            char buf[4096];
            const ssize_t r = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (r > 0) {
                bytes.append(buf, static_cast<size_t>(r));
                return true;
            }
            if (r == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
                open_ = false;
                break;
            }
        }
        if (!wait)
            return true;
    }
    return false;
}

bool Connection::send(std::string_view bytes) {
    if (open_ && !sendAll(fd_, bytes))
        open_ = false;
    return open_;
}

} // namespace sim::gdb
