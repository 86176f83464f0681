/*
 * Decodes the byte stream from the debugger into Input records and builds the text of outgoing
 * packets. PacketDecoder takes one byte at a time through a state machine: '$' starts a payload,
 * '#' ends it, and two checksum digits complete it, so a packet may be split across feeds at any
 * point. Errors found on the way are kept as flags until the packet ends, which keeps the decoder
 * in step with the stream. The free functions hold no state and convert between bytes, numbers and
 * hexadecimal digits.
 */
#include "gdb/packet.h"

namespace sim::gdb {

namespace {

const char DIGITS[] = "0123456789abcdef";

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A run length: '*' and then a character whose code is the count plus 29, printable, never
// '#' or '$'.
constexpr int RUN_LENGTH_BIAS = 29;
// The two ends of the printable range: ' ' (32) stands for 3 repeats and '~' (126) for 97.
constexpr char FIRST_RUN_LENGTH = ' ';
constexpr char LAST_RUN_LENGTH = '~';

} // namespace

uint8_t checksum(std::string_view payload) {
    uint8_t sum = 0;
    for (char c : payload)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return sum;
}

// The sum covers the payload exactly as sent, so binary data must be escaped before it comes here.
// "OK" sums to 0x4f + 0x4b = 0x9a and becomes "$OK#9a".
std::string framePacket(std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 4);
    out += '$';
    out += payload;
    out += '#';
    const uint8_t sum = checksum(payload);
    out += DIGITS[sum >> 4];
    out += DIGITS[sum & 0xF];
    return out;
}

std::string escapeBinary(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (char c : data) {
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            out += '}';
            out += static_cast<char>(c ^ 0x20);
        } else {
            out += c;
        }
    }
    return out;
}

std::string toHex(const uint8_t *bytes, size_t len) {
    std::string out;
    out.reserve(2 * len);
    for (size_t i = 0; i < len; ++i) {
        out += DIGITS[bytes[i] >> 4];
        out += DIGITS[bytes[i] & 0xF];
    }
    return out;
}

std::string toHex(std::string_view bytes) {
    return toHex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// Empty text is valid and gives an empty string, which differs from nullopt.
std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]);
        const int lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>((hi << 4) | lo);
    }
    return out;
}

std::optional<uint32_t> parseHex32(std::string_view text) {
    // Eight digits fill 32 bits exactly; a ninth would shift the first one out unnoticed.
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    uint32_t v = 0;
    for (char c : text) {
        const int d = hexDigit(c);
        if (d < 0)
            return std::nullopt;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return v;
}

std::string hexBe32(uint32_t value) {
    // Shifting, rather than copying the value's memory, gives the same digits whatever the byte
    // order of the host.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return toHex(bytes, 4);
}

std::optional<uint32_t> parseHexBe32(std::string_view text) {
    if (text.size() != 8)
        return std::nullopt;
    return parseHex32(text);
}

void PacketDecoder::feed(std::string_view bytes, std::vector<Input> &out) {
    for (char c : bytes)
        feed(c, out);
}

void PacketDecoder::begin() {
    state_ = State::Payload;
    payload_.clear();
    sum_ = 0;
    rawLength_ = 0;
    oversized_ = false;
    malformed_ = false;
}

void PacketDecoder::append(char c) {
    // Counts decoded bytes, which a run length can multiply. The byte that does not fit is dropped
    // and the flag makes finish() report the whole packet as oversized.
    if (payload_.size() >= MAX_PACKET) {
        oversized_ = true;
        return;
    }
    payload_ += c;
}

void PacketDecoder::feed(char c, std::vector<Input> &out) {
    if (state_ == State::Idle) {
        switch (c) {
        case '$':
            begin();
            break;
        case '+':
            out.push_back({Input::Kind::Ack, {}});
            break;
        case '-':
            out.push_back({Input::Kind::Nak, {}});
            break;
        case INTERRUPT_BYTE:
            out.push_back({Input::Kind::Interrupt, {}});
            break;
        default:
            break;
        }
        return;
    }
    if (state_ == State::Checksum1 || state_ == State::Checksum2) {
        const int d = hexDigit(c);
        // A character that is no digit still takes its place as one of the two, so the packet ends
        // where expected and is reported with a failed checksum.
        if (d < 0)
            sentSumOk_ = false;
        sentSum_ = (sentSum_ << 4) | (d < 0 ? 0 : d);
        if (state_ == State::Checksum1) {
            state_ = State::Checksum2;
        } else {
            finish(out);
        }
        return;
    }

    // Inside the payload. A '$' always starts a new packet: whatever came before it is lost.
    if (c == '$') {
        begin();
        return;
    }
    // Right after '}' a '#' is taken as the escaped byte and does not end the payload.
    if (c == '#' && state_ != State::Escape) {
        // The payload ended straight after a '*', with no count for it.
        if (state_ == State::RunLength)
            malformed_ = true;
        state_ = State::Checksum1;
        sentSum_ = 0;
        sentSumOk_ = true;
        return;
    }
    // The sum takes the bytes as they arrived, including '}', '*' and the count, so it is updated
    // before any decoding.
    sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
    // Raw bytes have a limit of their own, since an escape takes two of them for one decoded byte.
    if (++rawLength_ > MAX_PACKET)
        oversized_ = true;
    switch (state_) {
    case State::Escape:
        append(static_cast<char>(c ^ 0x20));
        state_ = State::Payload;
        break;
    case State::RunLength:
        state_ = State::Payload;
        if (c < FIRST_RUN_LENGTH || c > LAST_RUN_LENGTH || payload_.empty()) {
            malformed_ = true;
            break;
        }
        // The count is of further copies: in "0* " the space gives 32 - 29 = 3, so the result is
        // "0000". The loop stops as soon as append() reports the packet full.
        for (int n = c - RUN_LENGTH_BIAS; n > 0 && !oversized_; --n)
            append(payload_.back());
        break;
    default:
        if (c == '}')
            state_ = State::Escape;
        else if (c == '*')
            state_ = State::RunLength;
        else
            append(c);
        break;
    }
}

// Reports exactly one input per completed packet, even when the checksum is wrong, leaving the
// receiver to act on checksumOk. Oversized is tested first, so a packet that is also malformed
// counts as oversized.
void PacketDecoder::finish(std::vector<Input> &out) {
    state_ = State::Idle;
    const bool ok = sentSumOk_ && sentSum_ == sum_;
    if (oversized_)
        out.push_back({Input::Kind::Oversized, {}, ok});
    else if (malformed_)
        out.push_back({Input::Kind::Malformed, {}, ok});
    else
        out.push_back({Input::Kind::Packet, std::move(payload_), ok});
    // A moved-from string has unspecified contents, and the dropped packets still hold theirs;
    // both are emptied here.
    payload_.clear();
}

} // namespace sim::gdb
