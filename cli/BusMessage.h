#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nuvra::cli {

// The few pieces of the D-Bus wire format that nuvra-cli needs to put one question to the running
// application: values written in little-endian order with the format's alignment, and the header and
// basic values of a message read back in either byte order.
class BusWriter {
public:
    // Alignment counts from the start of the message; a body is written on its own and starts at an
    // offset that is a multiple of 8, so the same rule holds for it.
    void align(size_t boundary);
    void byte(uint8_t value) { data_.push_back(static_cast<char>(value)); }
    void u32(uint32_t value);
    void u64(uint64_t value);
    void boolean(bool value) { u32(value ? 1 : 0); }
    void string(std::string_view text);     // s and o
    void signature(std::string_view text);  // g
    void bytes(std::string_view bytes);     // ay

    // An array: its length is written by `endArray` once its elements are.
    struct Array {
        size_t lengthAt;
        size_t start;
    };
    Array beginArray(size_t elementAlignment);
    void endArray(Array array);

    // A dictionary entry of an a{sv}: the key and a variant of the one basic type given.
    void option(std::string_view key, char type, uint64_t value);
    void option(std::string_view key, std::string_view text);

    const std::string& data() const { return data_; }

private:
    std::string data_;
};

struct BusCall {
    std::string_view destination{}, path{}, interface{}, member{}, signature{};
    uint32_t fds = 0;
    bool noAutoStart = false;
};

// A method call ready to send: header, then `body`.
std::string methodCall(uint32_t serial, const BusCall& call, std::string_view body);

namespace BusType {
inline constexpr uint8_t methodReturn = 2;
inline constexpr uint8_t error = 3;
}  // namespace BusType

// Larger messages are refused: the answers nuvra-cli waits for are a few dozen bytes, and the bus sends
// it nothing else of any size.
inline constexpr size_t maxBusMessage = 1 << 20;

// The whole length of the message whose first 16 bytes are `fixed`; absent when those are no message
// header or announce more than `maxBusMessage`.
std::optional<size_t> busMessageLength(std::string_view fixed);

struct BusHeader {
    uint8_t type = 0;
    uint32_t replySerial = 0;
    std::string signature;
    size_t bodyOffset = 0;
    bool bigEndian = false;
};

// The header of one whole message; absent when it is malformed.
std::optional<BusHeader> readBusHeader(std::string_view message);

// Reads basic values from a message's body in order, aligned as written; every read fails once one has.
class BusReader {
public:
    BusReader(std::string_view message, const BusHeader& header)
        : data_(message), at_(header.bodyOffset), big_(header.bigEndian) {}
    std::optional<uint32_t> u32();
    std::optional<uint64_t> u64();
    std::optional<double> f64();
    std::optional<bool> boolean();

private:
    bool fit(size_t alignment, size_t size);
    uint64_t read(size_t size);

    std::string_view data_;
    size_t at_;
    bool big_;
};

}  // namespace nuvra::cli
