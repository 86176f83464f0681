// The debugger's side of a session for the debugger benchmarks: a TCP connection to the GDB
// server that sends packets in the server's own framing and reads the replies, acknowledging each
// as gdb does.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/simulator.h"
#include "gdb/packet.h"
#include "gdb/session.h"

namespace bench {

class GdbClient {
  public:
    GdbClient() = default;
    GdbClient(const GdbClient &) = delete;
    GdbClient &operator=(const GdbClient &) = delete;
    ~GdbClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool connect(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return false;
        // As gdb does: each packet goes out at once.
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }

    bool send(const std::string &payload) {
        const std::string p = sim::gdb::framePacket(payload);
        return ::send(fd_, p.data(), p.size(), 0) == static_cast<ssize_t>(p.size());
    }

    // The next packet but console output ("O" and hex digits); false when the connection ended
    // first.
    bool receive(std::string &payload) {
        for (;;) {
            while (pending_.empty()) {
                char buf[4096];
                const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                if (n <= 0)
                    return false;
                std::vector<sim::gdb::Input> in;
                decoder_.feed(std::string_view(buf, static_cast<size_t>(n)), in);
                for (sim::gdb::Input &i : in)
                    if (i.kind == sim::gdb::Input::Kind::Packet)
                        pending_.push_back(std::move(i.payload));
            }
            payload = std::move(pending_.front());
            pending_.erase(pending_.begin());
            if (::send(fd_, "+", 1, 0) != 1)
                return false;
            if (payload.empty() || payload[0] != 'O' || payload == "OK")
                return true;
        }
    }

    // Sends the packet and takes its reply.
    bool ask(const std::string &payload, std::string &reply) {
        return send(payload) && receive(reply);
    }

  private:
    int fd_ = -1;
    sim::gdb::PacketDecoder decoder_;
    std::vector<std::string> pending_;
};

// One boot of image under a GDB session on a free loopback port, with debugger(port) as the
// debugger on a thread of its own.
struct DebuggedBoot {
    bool passed = false;
    std::chrono::steady_clock::time_point listening; // the session's socket set up
    std::chrono::steady_clock::time_point ended;     // the session over, the debugger not joined
};

inline DebuggedBoot debuggedBoot(const sim::ElfImage &image,
                                 const std::function<void(uint16_t port)> &debugger) {
    DebuggedBoot b;
    sim::GdbSession session(sim::gdb::Endpoint{"127.0.0.1", 0});
    b.listening = std::chrono::steady_clock::now();
    sim::SimConfig config;
    session.attachTo(config);
    std::thread client([&]() { debugger(session.port()); });
    session.debug(
        [&]() {
            b.passed = sim::Simulator(image, config).boot().passed();
            return b.passed ? 0 : 1;
        },
        [](const std::string &) {});
    b.ended = std::chrono::steady_clock::now();
    client.join();
    return b;
}

} // namespace bench
