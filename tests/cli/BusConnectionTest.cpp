// nuvra-cli's own D-Bus client: the addresses it understands, the messages it writes and reads, and
// an exchange with a real dbus-daemon.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "BusConnection.h"

namespace nuvra::cli {
namespace {

using namespace std::chrono_literals;

// Transports other than unix sockets are skipped, and extra keys such as guid are ignored. %20
// becomes a space, while a broken escape or an empty path drops that entry alone. An abstract name
// gets a leading zero byte, hence the explicit length: 1 + 11 characters = 12.
TEST(BusConnectionTest, AddressesNameTheirUnixSocketsInOrder) {
    const struct {
        const char* address;
        std::vector<std::string> sockets;
    } cases[] = {
        {"unix:path=/run/user/1000/bus", {"/run/user/1000/bus"}},
        {"unix:path=/tmp/a%20b,guid=0123456789abcdef", {"/tmp/a b"}},
        {"unix:abstract=/tmp/dbus-x,guid=1", {std::string("\0/tmp/dbus-x", 12)}},
        {"tcp:host=localhost,port=1;unix:path=/b;unix:path=/c", {"/b", "/c"}},
        {"unix:path=/bad%zz;unix:path=", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(busSocketPaths(c.address), c.sockets) << c.address;
}

TEST(BusConnectionTest, ACallReadsBackAndRepliesAreReadInEitherByteOrder) {
    BusWriter body;
    body.bytes("index");
    // Dictionary entries start on 8-byte boundaries, so the array is told its elements' alignment.
    const BusWriter::Array options = body.beginArray(8);
    body.option("limit", 'x', 7);
    body.option("sort", "name");
    body.endArray(options);
    // The value of type h is an index into the descriptors sent along, here the first and only
    // one.
    body.u32(0);
    const std::string call = methodCall(9, {.destination = "d.e", .path = "/p", .member = "M", .signature = "aya{sv}h",
                                            .fds = 1, .noAutoStart = true},
                                        body.data());
    const std::optional<BusHeader> header = readBusHeader(call);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->signature, "aya{sv}h");
    // D-Bus pads the header to a multiple of 8, so the body's own alignment can be counted from
    // its start.
    EXPECT_EQ(header->bodyOffset % 8, 0u);
    EXPECT_EQ(call.substr(header->bodyOffset), body.data());
    // Byte 2 of a message holds its flags.
    EXPECT_EQ(call[2], 0x2) << "no auto start";

    // A method return answering serial 5 with (x 42, d 1.5, b true), big-endian as some peers send it.
    std::string big("B\2\0\1\0\0\0\x14\0\0\0\1\0\0\0\x11", 16);
    // The header fields: a reply serial of 5 in 8 bytes and the signature in 9, together the 17
    // (0x11) announced just before.
    big += std::string("\5\1u\0\0\0\0\5", 8) + std::string("\x08\1g\0\3xdb\0", 9);
    // 16 fixed bytes and 17 of fields make 33, padded with zeros to 40 where the body starts.
    big.resize(40, '\0');
    // 8 + 8 + 4 = 20 bytes, the body length 0x14 in the header. The reads below use up exactly
    // these, so one more finds nothing.
    big += std::string("\0\0\0\0\0\0\0\x2a", 8) + std::string("\x3f\xf8\0\0\0\0\0\0", 8) + std::string("\0\0\0\1", 4);
    const std::optional<BusHeader> reply = readBusHeader(big);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, BusType::methodReturn);
    EXPECT_EQ(reply->replySerial, 5u);
    EXPECT_EQ(reply->signature, "xdb");
    BusReader values(big, *reply);
    EXPECT_EQ(values.u64(), 42u);
    EXPECT_EQ(values.f64(), 1.5);
    EXPECT_EQ(values.boolean(), true);
    EXPECT_FALSE(values.u32()) << "past the end";

    // Cut short, claiming more than the limit, or with a header field running past its array: refused.
    EXPECT_FALSE(readBusHeader(big.substr(0, big.size() - 1)));
    std::string huge = big;
    // Byte 4 is the highest byte of the big-endian body length, which now claims 0x7f000014, close
    // to 2 GiB.
    huge[4] = '\x7f';
    EXPECT_FALSE(busMessageLength(huge));
    std::string overrun = big;
    // The field array now claims 19 bytes instead of 17, taking in two bytes of padding as the
    // start of another field.
    overrun[15] = '\x13';
    EXPECT_FALSE(readBusHeader(overrun));
}

// A private bus, started and stopped by the test.
class PrivateBus {
public:
    PrivateBus() {
        // With --fork the command returns once the daemon is in the background. Both values come
        // on standard output, the address first and then the process id, and are read in that
        // order; if the program is absent there is no output and the address stays empty.
        FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (!out) return;
        char line[512];
        if (std::fgets(line, sizeof line, out)) address_ = std::string(line, std::strcspn(line, "\n"));
        if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
        ::pclose(out);
    }
    // The daemon has forked away and is not a child of the test, so it is signalled but cannot be
    // waited for.
    ~PrivateBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    const std::string& address() const { return address_; }

private:
    std::string address_;
    pid_t pid_ = 0;
};

TEST(BusConnectionTest, ARealBusAnswersTheCallAndSaysWhenNoOneOwnsTheName) {
    PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not installed or did not start";
    // One point in time bounds the connection and both replies together, not 10 seconds for each.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::optional<BusConnection> connection = BusConnection::open(bus.address(), deadline);
    ASSERT_TRUE(connection);

    const uint32_t getId = connection->call({.destination = "org.freedesktop.DBus",
                                             .path = "/org/freedesktop/DBus",
                                             .interface = "org.freedesktop.DBus",
                                             .member = "GetId"},
                                            {}, -1);
    // Replies are matched by the serial that call() returned, and come back as the raw message for
    // readBusHeader().
    const std::optional<std::string> id = connection->reply(getId, deadline);
    ASSERT_TRUE(id);
    const std::optional<BusHeader> idHeader = readBusHeader(*id);
    ASSERT_TRUE(idHeader);
    EXPECT_EQ(idHeader->type, BusType::methodReturn);
    EXPECT_EQ(idHeader->signature, "s");

    // With a descriptor, to a name nobody owns and that must not be started: an error at once.
    int pipe[2];
    // Any open descriptor would do; the pipe supplies one to send. The call's body is four zero
    // bytes, the index 0 of that descriptor.
    ASSERT_EQ(::pipe(pipe), 0);
    const uint32_t missing = connection->call(
        {.destination = "com.example.Absent", .path = "/", .interface = "com.example.Absent", .member = "Search",
         .signature = "h", .noAutoStart = true},
        std::string(4, '\0'), pipe[0]);
    ::close(pipe[0]);
    ::close(pipe[1]);
    // D-Bus does not allow 0 as a serial, so a nonzero result means there is a call to wait for.
    ASSERT_NE(missing, 0u);
    const std::optional<std::string> error = connection->reply(missing, deadline);
    ASSERT_TRUE(error);
    // The bus itself answers for the missing owner, so the call ends in an error message and not
    // in a timeout.
    EXPECT_EQ(readBusHeader(*error)->type, BusType::error);

    // No bus at the address: nothing, without waiting.
    EXPECT_FALSE(BusConnection::open("unix:path=/nonexistent/bus", deadline));
}

}  // namespace
}  // namespace nuvra::cli
