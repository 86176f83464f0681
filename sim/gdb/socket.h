// The debugger's TCP connection: a listening socket on 127.0.0.1 (or a host given explicitly)
// that takes one debugger at a time and turns away any other while one is served.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gdb/server.h"

namespace sim::gdb {

struct Endpoint {
    std::string host = "127.0.0.1";
    uint16_t port = 0; // 0: any free port
};

// "PORT" (on 127.0.0.1) or "HOST:PORT", "[IPV6]:PORT"; HOST an address or localhost, PORT
// decimal, 0 to 65535. nullopt and the reason in *reason otherwise (the host is checked by
// Listener).
std::optional<Endpoint> parseEndpoint(const std::string &text, std::string *reason = nullptr);

// A socket that cannot be set up; the text names the address and the system's reason.
class SocketError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Listener;

// The accepted debugger. Closed when destroyed.
class Connection : public Channel {
  public:
    ~Connection() override;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool receive(std::string &bytes, bool wait) override;
    bool send(std::string_view bytes) override;
    // "ADDRESS:PORT" of the debugger.
    const std::string &peer() const { return peer_; }
    // A wait for the debugger ends (receive returns false, the connection kept) once the flag is
    // set, looked at every INTERRUPT_POLL_MS (a signal handler's flag: the user's Ctrl-C).
    void setInterrupt(const volatile std::sig_atomic_t *flag) { interrupt_ = flag; }
    bool interrupted() const { return interrupt_ && *interrupt_; }
    static constexpr int INTERRUPT_POLL_MS = 100;

  private:
    friend class Listener;
    Connection(Listener &listener, int fd, std::string peer);
    Listener &listener_;
    int fd_;
    std::string peer_;
    bool open_ = true;
    const volatile std::sig_atomic_t *interrupt_ = nullptr;
};

class Listener {
  public:
    // Binds and listens; throws SocketError ("127.0.0.1:1234: Address already in use").
    explicit Listener(const Endpoint &where);
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // The port listened on (the one chosen for port 0).
    uint16_t port() const { return port_; }
    // "127.0.0.1:PORT", "[::1]:PORT".
    std::string address() const;

    // Waits for a debugger to connect. While the connection lasts, any other that calls is
    // accepted, told that one is already served, and closed; refused() hears of it.
    // Throws SocketError when accepting fails.
    std::unique_ptr<Connection> accept();

    // Whether a debugger calls within the time: accept() then takes it without waiting.
    bool waitForCaller(int timeoutMs);

    // Told "ADDRESS:PORT" of each debugger turned away.
    std::function<void(const std::string &peer)> refused;
    // What a debugger turned away reads before the connection closes: an error reply (it comes
    // in place of the answer to its first packet).
    static const char REFUSAL[];

  private:
    friend class Connection;
    // Turns away whoever is waiting on the listening socket.
    void refuseWaiting();
    // Reads what the debuggers turned away still send, and closes each once it has hung up.
    void drainTurnedAway();

    int fd_ = -1;
    // Turned away, their refusal sent: kept open until they hang up, so that closing does not
    // reset a connection whose refusal is still unread.
    std::vector<int> turnedAway_;
    uint16_t port_ = 0;
    std::string host_;
    bool ipv6_ = false;
};

} // namespace sim::gdb
