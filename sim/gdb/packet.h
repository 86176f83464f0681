// The framing of the GDB remote protocol: "$payload#cs" packets with a modulo-256 checksum,
// the '+' / '-' acknowledgements, the interrupt byte, and the hexadecimal and binary encodings
// of packet fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::gdb {

// The longest payload (the bytes between '$' and '#') either side sends; announced to gdb as
// PacketSize. A longer incoming packet is read to its end and answered with an error.
constexpr size_t MAX_PACKET = 4096;
// Ctrl-C in gdb: sent on its own, outside any packet, while the target runs.
constexpr char INTERRUPT_BYTE = 0x03;

uint8_t checksum(std::string_view payload);
// "$payload#cs"; the payload goes as it is (see escapeBinary for binary data).
std::string framePacket(std::string_view payload);

// Binary data for a packet: '$', '#', '}' and '*' become '}' followed by the byte XOR 0x20.
std::string escapeBinary(std::string_view data);

// Two lower-case hexadecimal digits per byte.
std::string toHex(std::string_view bytes);
std::string toHex(const uint8_t *bytes, size_t len);
// Pairs of hexadecimal digits (either case) to bytes; nullopt for an odd length or a non-digit.
std::optional<std::string> fromHex(std::string_view hex);
// A number of 1 to 8 hexadecimal digits, nothing else.
std::optional<uint32_t> parseHex32(std::string_view text);
// 32-bit values in the packets that carry target data (registers) go in the target's byte order:
// big-endian, most significant byte first.
std::string hexBe32(uint32_t value);
std::optional<uint32_t> parseHexBe32(std::string_view text); // exactly 8 digits

// One thing the debugger sent.
struct Input {
    enum class Kind {
        Packet,    // a complete packet (payload with escapes and run lengths resolved)
        Ack,       // '+'
        Nak,       // '-': send the last packet again
        Interrupt, // the interrupt byte
        Oversized, // a packet longer than MAX_PACKET, read to its end and dropped
        Malformed, // a packet that cannot be decoded (a run length with nothing to repeat...)
    };
    Kind kind;
    std::string payload;
    // Whether the two digits after '#' are the checksum of the bytes before them.
    bool checksumOk = true;
};

// Splits the debugger's byte stream into inputs; keeps a partial packet between feeds. Bytes
// outside packets other than '+', '-' and the interrupt byte are ignored, a '$' inside a packet
// starts a new one. Memory stays bounded by MAX_PACKET whatever arrives.
class PacketDecoder {
  public:
    void feed(std::string_view bytes, std::vector<Input> &out);
    void feed(char byte, std::vector<Input> &out);
    // Whether a packet has begun and not yet ended.
    bool inPacket() const { return state_ != State::Idle; }

  private:
    enum class State { Idle, Payload, Escape, RunLength, Checksum1, Checksum2 };
    void begin();
    void append(char c);
    void finish(std::vector<Input> &out);

    State state_ = State::Idle;
    std::string payload_;
    uint8_t sum_ = 0;      // of the raw bytes between '$' and '#'
    size_t rawLength_ = 0; // raw bytes between '$' and '#'
    bool oversized_ = false;
    bool malformed_ = false;
    int sentSum_ = 0;
    bool sentSumOk_ = true;
};

} // namespace sim::gdb
