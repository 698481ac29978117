/*
 * Turns values into D-Bus wire bytes and back. `methodCall` lays out a header with `BusWriter` and
 * appends a body written on its own. In the other direction `busMessageLength` judges the first 16
 * bytes, `readBusHeader` demands the whole message and walks its fields with `FieldReader`, and
 * the byte order and body offset it finds position a `BusReader`. Writer and readers must pad
 * alike, or the values that follow are read from the wrong offset.
 */
#include "BusMessage.h"

#include <bit>
#include <cstring>

namespace nuvra::cli {

namespace {

// Header field codes.
constexpr uint8_t fieldPath = 1, fieldInterface = 2, fieldMember = 3, fieldReplySerial = 5, fieldDestination = 6,
                  fieldSignature = 8, fieldUnixFds = 9;
constexpr uint8_t methodCallType = 1;
// Asks the bus not to start the destination's service when it is not running.
constexpr uint8_t noAutoStartFlag = 0x2;

// Rounds up to a multiple of `boundary`, which must not be zero: 13 with boundary 8 gives 20 / 8 *
// 8 = 16, and 16 stays 16.
size_t padded(size_t at, size_t boundary) { return (at + boundary - 1) / boundary * boundary; }

// Reads the header fields; each is a byte code and a variant of one basic type.
class FieldReader {
public:
    FieldReader(std::string_view data, bool big) : data_(data), big_(big) {}

    bool run(BusHeader& header, size_t end) {
        // The fixed part takes 12 bytes and the length of the field array 4 more, so the fields
        // start at 16.
        at_ = 16;
        while (at_ < end) {
            at_ = padded(at_, 8);
            // `end` leaves out the padding after the last field, so reaching it by aligning means
            // stray bytes. The check also keeps the next read inside the message.
            if (at_ >= end) return false;
            const uint8_t code = static_cast<uint8_t>(data_[at_++]);
            std::string type;
            // Exactly one type character is accepted, so an array type such as "as" fails here.
            if (!text(type, /*wide=*/false) || type.size() != 1) return false;
            if (!value(type[0], code, header) || at_ > end) return false;
        }
        return at_ == end;
    }

private:
    // A field carries no length of its own, so even an unwanted value must be stepped over with
    // its type's alignment and size to find the next field.
    bool value(char type, uint8_t code, BusHeader& header) {
        std::string skipped;
        switch (type) {
            case 'y': return skip(1, 1);
            case 'n': case 'q': return skip(2, 2);
            case 'b': case 'i': case 'h': return skip(4, 4);
            case 'x': case 't': case 'd': return skip(8, 8);
            case 's': case 'o': return text(skipped, /*wide=*/true);
            case 'g': return text(code == fieldSignature ? header.signature : skipped, /*wide=*/false);
            case 'u': {
                if (!fit(4, 4)) return false;
                uint32_t number;
                std::memcpy(&number, data_.data() + at_, 4);
                if (big_) number = __builtin_bswap32(number);
                at_ += 4;
                if (code == fieldReplySerial) header.replySerial = number;
                return true;
            }
            default: return false;  // a container in a header field: no message nuvra-cli waits for has one
        }
    }

    // Moves `at_` to the aligned position even when it then fails. The first comparison keeps the
    // unsigned subtraction from wrapping when the padding runs past the end.
    bool fit(size_t alignment, size_t size) {
        at_ = padded(at_, alignment);
        return at_ <= data_.size() && data_.size() - at_ >= size;
    }
    bool skip(size_t alignment, size_t size) {
        if (!fit(alignment, size)) return false;
        at_ += size;
        return true;
    }

    // A string (32-bit length) or a signature (8-bit length), with its terminating nul.
    bool text(std::string& out, bool wide) {
        size_t length;
        if (wide) {
            if (!fit(4, 4)) return false;
            uint32_t n;
            std::memcpy(&n, data_.data() + at_, 4);
            length = big_ ? __builtin_bswap32(n) : n;
            at_ += 4;
        } else {
            if (!fit(1, 1)) return false;
            length = static_cast<uint8_t>(data_[at_++]);
        }
        // The extra byte is the nul: a text of 3 bytes needs 4. The fit is tested first because
        // the nul is then read at that offset.
        if (!fit(1, length + 1) || data_[at_ + length] != '\0') return false;
        out.assign(data_.substr(at_, length));
        at_ += length + 1;
        return true;
    }

    std::string_view data_;
    bool big_;
    size_t at_ = 0;
};

// The caller must have checked that 4 bytes exist at `at`; `memcpy` is used because the view's
// memory need not be aligned.
uint32_t fixedU32(std::string_view data, size_t at, bool big) {
    uint32_t value;
    std::memcpy(&value, data.data() + at, 4);
    return big ? __builtin_bswap32(value) : value;
}

}  // namespace

void BusWriter::align(size_t boundary) { data_.resize(padded(data_.size(), boundary), '\0'); }

void BusWriter::u32(uint32_t value) {
    align(4);
    char raw[4];
    std::memcpy(raw, &value, 4);
    data_.append(raw, 4);
}

void BusWriter::u64(uint64_t value) {
    align(8);
    char raw[8];
    std::memcpy(raw, &value, 8);
    data_.append(raw, 8);
}

// The length leaves out the nul: "abc" is written as 3 followed by 4 bytes.
void BusWriter::string(std::string_view text) {
    u32(static_cast<uint32_t>(text.size()));
    data_.append(text);
    data_.push_back('\0');
}

// The length is a single byte, so the text must not exceed 255 bytes.
void BusWriter::signature(std::string_view text) {
    byte(static_cast<uint8_t>(text.size()));
    data_.append(text);
    data_.push_back('\0');
}

void BusWriter::bytes(std::string_view bytes) {
    u32(static_cast<uint32_t>(bytes.size()));
    data_.append(bytes);
}

// Writes a zero as placeholder and notes where it went after `u32` has aligned. In an empty writer
// with 8-byte elements, `lengthAt` is 0 and `start` is 8.
BusWriter::Array BusWriter::beginArray(size_t elementAlignment) {
    u32(0);
    const size_t lengthAt = data_.size() - 4;
    // The padding before the first element is not part of the array's length.
    align(elementAlignment);
    return {lengthAt, data_.size()};
}

// Must run before anything is appended after the last element, padding included, since the length
// is all that lies between `start` and the current end.
void BusWriter::endArray(Array array) {
    const uint32_t length = static_cast<uint32_t>(data_.size() - array.start);
    std::memcpy(data_.data() + array.lengthAt, &length, 4);
}

// `value` carries every type in 64 bits and is narrowed here, so the written size follows `type`:
// 1 byte for y, 4 for b, otherwise 8.
void BusWriter::option(std::string_view key, char type, uint64_t value) {
    align(8);
    string(key);
    signature(std::string_view(&type, 1));
    switch (type) {
        case 'y': byte(static_cast<uint8_t>(value)); break;
        case 'b': boolean(value != 0); break;
        default: u64(value); break;  // x and t
    }
}

void BusWriter::option(std::string_view key, std::string_view text) {
    align(8);
    string(key);
    signature("s");
    string(text);
}

std::string methodCall(uint32_t serial, const BusCall& call, std::string_view body) {
    BusWriter message;
    message.byte('l');
    message.byte(methodCallType);
    message.byte(call.noAutoStart ? noAutoStartFlag : 0);
    message.byte(1);  // protocol version
    message.u32(static_cast<uint32_t>(body.size()));
    message.u32(serial);
    const BusWriter::Array fields = message.beginArray(8);
    // A signature has an 8-bit length and other texts a 32-bit one, so the first character of
    // `type` picks the writer.
    const auto field = [&](uint8_t code, const char* type, std::string_view text) {
        message.align(8);
        message.byte(code);
        message.signature(type);
        if (type[0] == 'g')
            message.signature(text);
        else
            message.string(text);
    };
    field(fieldPath, "o", call.path);
    if (!call.interface.empty()) field(fieldInterface, "s", call.interface);
    field(fieldMember, "s", call.member);
    field(fieldDestination, "s", call.destination);
    if (!call.signature.empty()) field(fieldSignature, "g", call.signature);
    // This field holds only the number of descriptors; the descriptors themselves are not part of
    // the returned bytes.
    if (call.fds > 0) {
        message.align(8);
        message.byte(fieldUnixFds);
        message.signature("u");
        message.u32(call.fds);
    }
    // Closed before the padding, which the field length must not count; `readBusHeader` adds the
    // same padding again to find the body.
    message.endArray(fields);
    message.align(8);
    return message.data() + std::string(body);
}

// With 61 bytes of fields and a body of 12, the header ends at 77, is padded to 80, and the whole
// message is 92 bytes.
std::optional<size_t> busMessageLength(std::string_view fixed) {
    // The size is tested first because the other tests index into `fixed`.
    if (fixed.size() < 16 || (fixed[0] != 'l' && fixed[0] != 'B') || fixed[3] != 1) return std::nullopt;
    const bool big = fixed[0] == 'B';
    const uint64_t fields = fixedU32(fixed, 12, big);
    const uint64_t body = fixedU32(fixed, 4, big);
    const uint64_t length = padded(16 + fields, 8) + body;
    if (length > maxBusMessage) return std::nullopt;
    return static_cast<size_t>(length);
}

std::optional<BusHeader> readBusHeader(std::string_view message) {
    const std::optional<size_t> length = busMessageLength(message);
    // Requiring the exact length guarantees that `fieldsEnd` lies within the message, which
    // `FieldReader` relies on.
    if (!length || *length != message.size()) return std::nullopt;
    BusHeader header;
    header.bigEndian = message[0] == 'B';
    header.type = static_cast<uint8_t>(message[1]);
    const size_t fieldsEnd = 16 + fixedU32(message, 12, header.bigEndian);
    if (!FieldReader(message, header.bigEndian).run(header, fieldsEnd)) return std::nullopt;
    header.bodyOffset = padded(fieldsEnd, 8);
    return header;
}

bool BusReader::fit(size_t alignment, size_t size) {
    if (at_ > data_.size()) return false;
    at_ = padded(at_, alignment);
    if (at_ > data_.size() || data_.size() - at_ < size) {
        // One past the end marks the reader as failed, and the first test then refuses later
        // reads. Otherwise, with 4 bytes left, a failed `u64` could be followed by a `u32` that
        // succeeds.
        at_ = data_.size() + 1;
        return false;
    }
    return true;
}

// Needs a successful `fit` first. Both loops take the most significant byte first: 00 00 01 02 in
// big-endian order and 02 01 00 00 in little-endian order both give 258.
uint64_t BusReader::read(size_t size) {
    uint64_t value = 0;
    if (big_) {
        for (size_t k = 0; k < size; ++k) value = value << 8 | static_cast<uint8_t>(data_[at_ + k]);
    } else {
        for (size_t k = size; k-- > 0;) value = value << 8 | static_cast<uint8_t>(data_[at_ + k]);
    }
    at_ += size;
    return value;
}

std::optional<uint32_t> BusReader::u32() {
    if (!fit(4, 4)) return std::nullopt;
    return static_cast<uint32_t>(read(4));
}

std::optional<uint64_t> BusReader::u64() {
    if (!fit(8, 8)) return std::nullopt;
    return read(8);
}

// The byte order is settled on the integer, whose bits are then taken over unchanged as the
// double.
std::optional<double> BusReader::f64() {
    const std::optional<uint64_t> bits = u64();
    if (!bits) return std::nullopt;
    return std::bit_cast<double>(*bits);
}

std::optional<bool> BusReader::boolean() {
    const std::optional<uint32_t> value = u32();
    // Any other value makes the message invalid.
    if (!value || *value > 1) return std::nullopt;
    return *value == 1;
}

}  // namespace nuvra::cli
