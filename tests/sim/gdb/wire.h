// The debugger's side of the wire, for the GDB server's tests: packets framed here (not by the
// code under test) and a client socket on the loopback interface.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace gdbtest {

// "$payload#cs", the checksum worked out here.
inline std::string framed(const std::string &raw) {
    unsigned sum = 0;
    for (unsigned char c : raw)
        sum += c;
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", sum & 0xFF);
    return "$" + raw + "#" + digits;
}

// Takes the first whole packet out of what has arrived (dropping the acknowledgements before it)
// and gives its payload with the escapes resolved; nullopt until a whole packet is there.
inline std::optional<std::string> takePacket(std::string &input) {
    while (!input.empty() && input[0] != '$')
        input.erase(0, 1);
    const size_t hash = input.find('#');
    if (hash == std::string::npos || input.size() < hash + 3)
        return std::nullopt;
    std::string payload;
    for (size_t i = 1; i < hash; ++i)
        payload += input[i] == '}' ? static_cast<char>(input[++i] ^ 0x20) : input[i];
    input.erase(0, hash + 3);
    return payload;
}

// A client socket connected to 127.0.0.1:port, closed with the object.
struct Client {
    explicit Client(uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~Client() {
        if (fd >= 0)
            ::close(fd);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    void send(const std::string &bytes) const {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Everything until the other side closes, or what came within timeoutMs.
    std::string readAll(int timeoutMs = 5000) const {
        std::string out;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                return out;
            char buf[256];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return out;
            out.append(buf, static_cast<size_t>(n));
        }
    }
    int fd = -1;
    bool connected = false;
};

} // namespace gdbtest
