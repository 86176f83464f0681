// The debugger's TCP connection: the --gdb address forms, listening, one debugger at a time,
// and receiving without waiting.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "gdb/packet.h"
#include "gdb/socket.h"
#include "wire.h"

namespace {

using namespace sim::gdb;
using gdbtest::Client;

// One row of the address table. host carries the expected verdict as well as a value: when it is
// set, host and port are compared; when it is nullopt, the text must be refused and only reason is
// compared.
struct EndpointCase {
    const char *name;
    std::string text;
    std::optional<std::string> host; // nullopt: refused
    uint16_t port = 0;
    std::string reason = {};
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const EndpointCase &c, std::ostream *os) {
    *os << c.name;
}

// The name becomes the last part of the test's name, as in
// Forms/GdbEndpoint.HostAndPortOrTheReason/Ipv6, so names must be unique and hold only letters,
// digits and underscores.
std::string printEndpoint(const testing::TestParamInfo<EndpointCase> &info) {
    return info.param.name;
}

// The rows sit on both sides of the limits: 65535 is accepted and 65536 refused. "000080" is
// refused although its value would be 80, so the number of digits counts too. For "localhost:" the
// reason quotes only the empty part after the colon.
const EndpointCase ENDPOINT_CASES[] = {
    {.name = "Port", .text = "1234", .host = "127.0.0.1", .port = 1234},
    {.name = "AnyPort", .text = "0", .host = "127.0.0.1", .port = 0},
    {.name = "HighestPort", .text = "65535", .host = "127.0.0.1", .port = 65535},
    {.name = "HostAndPort", .text = "0.0.0.0:2000", .host = "0.0.0.0", .port = 2000},
    {.name = "NamedHost", .text = "localhost:1", .host = "localhost", .port = 1},
    {.name = "Ipv6", .text = "[::1]:99", .host = "::1", .port = 99},
    {.name = "PortTooHigh",
     .text = "65536",
     .host = std::nullopt,
     .reason = "\"65536\" is no port number (0 to 65535)"},
    {.name = "PortWithSixDigits",
     .text = "000080",
     .host = std::nullopt,
     .reason = "\"000080\" is no port number (0 to 65535)"},
    {.name = "Empty",
     .text = "",
     .host = std::nullopt,
     .reason = "\"\" is no port number (0 to 65535)"},
    {.name = "Word",
     .text = "gdb",
     .host = std::nullopt,
     .reason = "\"gdb\" is no port number (0 to 65535)"},
    {.name = "Negative",
     .text = "-1",
     .host = std::nullopt,
     .reason = "\"-1\" is no port number (0 to 65535)"},
    {.name = "Hex",
     .text = "0x10",
     .host = std::nullopt,
     .reason = "\"0x10\" is no port number (0 to 65535)"},
    {.name = "NoHost",
     .text = ":1234",
     .host = std::nullopt,
     .reason = "\":1234\" names no host before the port"},
    {.name = "NoPort",
     .text = "localhost:",
     .host = std::nullopt,
     .reason = "\"\" is no port number (0 to 65535)"},
    {.name = "Ipv6WithoutBrackets",
     .text = "::1:99",
     .host = std::nullopt,
     .reason = "\"::1:99\": an IPv6 address goes in brackets, [ADDRESS]:PORT"},
    {.name = "Ipv6WithoutPort",
     .text = "[::1]",
     .host = std::nullopt,
     .reason = "\"[::1]\" is not [ADDRESS]:PORT"},
    {.name = "EmptyBrackets",
     .text = "[]:1",
     .host = std::nullopt,
     .reason = "\"[]:1\" is not [ADDRESS]:PORT"},
};

class GdbEndpoint : public testing::TestWithParam<EndpointCase> {};

TEST_P(GdbEndpoint, HostAndPortOrTheReason) {
    const EndpointCase &c = GetParam();
    std::string reason;
    const auto e = parseEndpoint(c.text, &reason);
    // An assertion, not an expectation: it ends the test on a mismatch, so *c.host below is only
    // read when it holds a value.
    ASSERT_EQ(e.has_value(), c.host.has_value()) << reason;
    if (e) {
        EXPECT_EQ(e->host, *c.host);
        EXPECT_EQ(e->port, c.port);
    } else {
        EXPECT_EQ(reason, c.reason);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, GdbEndpoint, testing::ValuesIn(ENDPOINT_CASES), printEndpoint);

TEST(GdbListener, AnyPortIsOneThatIsFree) {
    // Port 0 lets the system choose, and port() must then give the chosen port, not the 0 asked
    // for.
    Listener l({"127.0.0.1", 0});
    EXPECT_NE(l.port(), 0);
    EXPECT_EQ(l.address(), "127.0.0.1:" + std::to_string(l.port()));
    // The connection succeeds without accept(), since the kernel completes the handshake for a
    // listening socket.
    Client c(l.port());
    EXPECT_TRUE(c.connected);
}

TEST(GdbListener, PortInUseIsRefusedWithTheReason) {
    Listener first({"127.0.0.1", 0});
    try {
        // first is still in scope and holds the port, so this constructor must throw.
        Listener second({"127.0.0.1", first.port()});
        FAIL() << "a second listener on port " << first.port();
    } catch (const SocketError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "127.0.0.1:" + std::to_string(first.port()) + ": " + std::strerror(EADDRINUSE));
    }
}

TEST(GdbListener, HostThatIsNoAddressIsRefused) {
    // An octet above 255, a name under the reserved domain .invalid, and no host at all. For the
    // last one the message must start with ":0: ".
    for (const char *host : {"256.1.1.1", "example.invalid", ""}) {
        try {
            Listener l({host, 0});
            FAIL() << "listening on \"" << host << "\"";
        } catch (const SocketError &e) {
            // rfind with position 0 only matches at the start, so this is a "starts with" check;
            // the system's wording after it is left open.
            EXPECT_EQ(std::string(e.what()).rfind(std::string(host) + ":0: ", 0), 0u) << e.what();
        }
    }
}

TEST(GdbListener, LocalhostIsTheLoopback) {
    Listener l({"localhost", 0});
    // The address keeps the name it was given instead of the resolved 127.0.0.1.
    EXPECT_EQ(l.address(), "localhost:" + std::to_string(l.port()));
    Client c(l.port());
    EXPECT_TRUE(c.connected);
}

TEST(GdbListener, Ipv6LoopbackWhenTheMachineHasIt) {
    std::unique_ptr<Listener> l;
    try {
        // Built through a pointer because the constructor has to run inside the try while the
        // listener is used after it.
        l = std::make_unique<Listener>(Endpoint{"::1", 0});
    } catch (const SocketError &e) {
        // The skip returns from the test, so l is never null below.
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    EXPECT_EQ(l->address(), "[::1]:" + std::to_string(l->port()));
}

TEST(GdbConnection, CarriesBytesBothWays) {
    Listener l({"127.0.0.1", 0});
    Client c(l.port());
    ASSERT_TRUE(c.connected);
    auto conn = l.accept();
    // The client's own port is picked by the system, so only the part before it can be compared.
    EXPECT_EQ(conn->peer().rfind("127.0.0.1:", 0), 0u) << conn->peer();

    std::string got;
    EXPECT_TRUE(conn->receive(got, false));
    EXPECT_EQ(got, "") << "nothing sent yet: no wait, no bytes";

    c.send("$g#67");
    // TCP may deliver the five bytes in pieces. receive() adds to got, so the loop goes on until
    // the whole packet is there.
    while (got.size() < 5)
        ASSERT_TRUE(conn->receive(got, true));
    EXPECT_EQ(got, "$g#67");

    EXPECT_TRUE(conn->send("+$OK#9a"));
    pollfd p{c.fd, POLLIN, 0};
    // Waits at most five seconds, so a reply that never comes fails the test instead of blocking
    // recv().
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char buf[16];
    ASSERT_EQ(::recv(c.fd, buf, sizeof buf, 0), 7);
    EXPECT_EQ(std::string(buf, 7), "+$OK#9a");
}

TEST(GdbConnection, HangUpEndsIt) {
    Listener l({"127.0.0.1", 0});
    auto c = std::make_unique<Client>(l.port());
    auto conn = l.accept();
    c->send("\x03");
    // Closes the client right after its byte was sent; that byte must still reach got before
    // receive() reports the end.
    c.reset();
    std::string got;
    while (conn->receive(got, true)) {
    }
    EXPECT_EQ(got, "\x03");
    // False means the connection is over. An open connection with nothing to read gives true, as
    // in CarriesBytesBothWays.
    EXPECT_FALSE(conn->receive(got, false));
    EXPECT_FALSE(conn->send("$OK#9a")) << "no SIGPIPE, just false";
}

TEST(GdbConnection, SecondDebuggerIsTurnedAwayWithAMessage) {
    Listener l({"127.0.0.1", 0});
    std::vector<std::string> refused;
    l.refused = [&refused](const std::string &peer) { refused.push_back(peer); };
    Client first(l.port());
    auto conn = l.accept();
    for (bool wait : {false, true}) {
        SCOPED_TRACE(wait ? "while waiting for a packet" : "while the core runs");
        Client second(l.port());
        ASSERT_TRUE(second.connected);
        // These bytes belong to the refused client and must not turn up in got, which is filled
        // from the first connection.
        second.send("+$qSupported#37");
        std::string got;
        if (wait) {
            // The first debugger speaks after the second has been dealt with.
            ::shutdown(second.fd, SHUT_WR);
            first.send("$?#3f");
            while (got.empty())
                ASSERT_TRUE(conn->receive(got, true));
            EXPECT_EQ(got, "$?#3f");
        } else {
            ::shutdown(second.fd, SHUT_WR);
            // receive() does not wait here, so the refusal gets up to 100 tries 10 ms apart, about
            // a second in all.
            for (int i = 0; i < 100 && refused.empty(); ++i) {
                ASSERT_TRUE(conn->receive(got, false));
                ::usleep(10000);
            }
            EXPECT_EQ(got, "");
        }
        // readAll() returns once the other side closes, so this also shows that nothing follows
        // the acknowledgement and the one refusal packet.
        EXPECT_EQ(second.readAll(), "+" + framePacket(Listener::REFUSAL));
    }
    // One report for each pass of the loop.
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].rfind("127.0.0.1:", 0), 0u) << refused[0];
    // The first connection is as it was.
    EXPECT_TRUE(conn->send("+"));
}

} // namespace
