/*
 * Checks the wire form of the payload primitives and of each packet type built on them, byte by
 * byte and without a socket. Write turns a packet into bytes and Read builds one back from bytes,
 * so most tests compare a literal byte list, a round trip or both. The literal lists matter most:
 * a round trip alone would still pass if writer and reader changed in the same way, while peers
 * using the former layout could no longer be understood. Failing reads go through ReadError, which
 * tells a wrong id from a payload that is too short.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "net/Packets.h"
#include "net/Payload.h"
#include "net/StateHashPacket.h"

using namespace net;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Copies the bytes out, because the writer is local and its data would be gone once the function
// returns.
template <class P>
Bytes Write(const P& packet) {
    PayloadWriter w;
    packet.Serilize(w);
    return Bytes(w.Data().begin(), w.Data().end());
}

// Builds P from a reader placed at the first byte, so P's constructor has to take the id itself
// before its fields.
template <class P>
P Read(const Bytes& bytes) {
    PayloadReader r(bytes);
    return P(r);
}

// Gives the text of the NetError that `read` throws, or "" when nothing is thrown. An exception of
// another type is not caught and fails the test that called it.
std::string ReadError(const std::function<void()>& read) {
    try {
        read();
    } catch (const NetError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Payload, FieldsAreLittleEndian) {
    PayloadWriter w;
    w.Put(0xAB);
    w.PutBool(true);
    w.PutBool(false);
    w.PutInt(-2);
    w.PutInt(0x01020304);
    w.PutFloat(1.0f);
    // -2 is 0xFFFFFFFE, so its low byte 0xFE comes first. 1.0f is 0x3F800000 and ends in 0x80,
    // 0x3F. In all that makes 3 single bytes and 3 fields of 4 bytes.
    EXPECT_EQ(Bytes(w.Data().begin(), w.Data().end()),
              (Bytes{0xAB, 1, 0, 0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1, 0, 0, 0x80, 0x3F}));

    PayloadReader r(w.Data());
    // Peeking must leave the position alone: the GetByte after it still returns the same 0xAB.
    EXPECT_EQ(r.PeekByte(), 0xAB);
    EXPECT_EQ(r.GetByte(), 0xAB);
    EXPECT_TRUE(r.GetBool());
    EXPECT_FALSE(r.GetBool());
    EXPECT_EQ(r.GetInt(), -2);
    EXPECT_EQ(r.GetInt(), 0x01020304);
    EXPECT_EQ(r.GetFloat(), 1.0f);
    EXPECT_TRUE(r.EndOfData());
    EXPECT_THROW(r.GetByte(), NetError);
    EXPECT_THROW(r.PeekByte(), NetError);

    w.Reset();
    EXPECT_EQ(w.Length(), 0u);
}

// An int needs four bytes and only three are there. The failed read must consume none of them, so
// the next GetByte returns the first byte and not the last.
TEST(Payload, ShortReadKeepsPosition) {
    const Bytes three{1, 2, 3};
    PayloadReader r(three);
    EXPECT_THROW(r.GetInt(), NetError);
    EXPECT_EQ(r.Position(), 0u);
    EXPECT_EQ(r.GetByte(), 1);
}

TEST(Payload, BoolReadsAnyNonZeroAsTrue) {
    const Bytes b{0x02, 0xFF, 0x00};
    PayloadReader r(b);
    EXPECT_TRUE(r.GetBool());
    EXPECT_TRUE(r.GetBool());
    EXPECT_FALSE(r.GetBool());
}

// The floats can be checked by hand: 2.5f is 0x40200000, written 00 00 20 40, and -2.0f is
// 0xC0000000. A join that creates a room ends after its flag, so it takes 2 bytes where a join
// with a key takes 6.
TEST(Packets, ByteVectors) {
    JoinPacket create;
    create.Create = true;
    create.RoomKey = 77;  // not written when creating
    JoinPacket join;
    join.RoomKey = 1;
    EndPacket noRoom(EndReason::NoRoom);
    ReadyPacket ready;
    ready.TimeLeft = 2.5f;
    ready.PlayerNum = 1;
    InputPacket input;
    input.InputX = 1.0f;
    input.InputY = -2.0f;
    input.InputView = 0.5f;

    struct Case {
        const char* Name;
        Bytes Got;
        Bytes Want;
    };
    const Case cases[] = {
        {"join create", Write(create), {0x01, 0x01}},
        {"join key 1", Write(join), {0x01, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {"end no room", Write(noRoom), {0x04, 0x01}},
        {"end left", Write(EndPacket(EndReason::PlayerLeftOrDead)), {0x04, 0x00}},
        {"end error", Write(EndPacket(EndReason::Error)), {0x04, 0x02}},
        {"ready", Write(ready), {0x03, 0x00, 0x00, 0x20, 0x40, 0x01, 0x00, 0x00, 0x00}},
        {"input",
         Write(input),
         {0x05, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x3F}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.Got, c.Want) << c.Name;
    }
}

TEST(Packets, FramePacketLayout) {
    FramePacket f;
    f.DeltaTime = 0.02f;
    f.Player1X = 1.0f;
    f.Player1Y = 2.0f;
    f.Player1View = 3.0f;
    f.Player2X = -1.0f;
    f.Player2Y = -2.0f;
    f.Player2View = -3.0f;
    const Bytes b = Write(f);
    // One id byte and seven floats make 1 + 7 * 4 = 29. This is an ASSERT because the slices below
    // would run past the end of a shorter payload.
    ASSERT_EQ(b.size(), 29u);
    EXPECT_EQ(b[0], 0x02);
    // 0.02f has no exact binary form; its nearest float is 0x3CA3D70A, which gives these four
    // bytes from the low end up.
    EXPECT_EQ(Bytes(b.begin() + 1, b.begin() + 5), (Bytes{0x0A, 0xD7, 0xA3, 0x3C}));
    EXPECT_EQ(Bytes(b.begin() + 5, b.begin() + 9), (Bytes{0x00, 0x00, 0x80, 0x3F}));
    // Player2View is the seventh float, so it starts at 1 + 6 * 4 = 25.
    EXPECT_EQ(Bytes(b.begin() + 25, b.end()), (Bytes{0x00, 0x00, 0x40, 0xC0}));

    const auto back = Read<FramePacket>(b);
    EXPECT_EQ(back.DeltaTime, 0.02f);
    EXPECT_EQ(back.Player1X, 1.0f);
    EXPECT_EQ(back.Player1Y, 2.0f);
    EXPECT_EQ(back.Player1View, 3.0f);
    EXPECT_EQ(back.Player2X, -1.0f);
    EXPECT_EQ(back.Player2Y, -2.0f);
    EXPECT_EQ(back.Player2View, -3.0f);
}

// Exact comparison of the floats is right here, since their bits are carried over and never
// recomputed.
TEST(Packets, RoundTrips) {
    JoinPacket join;
    join.RoomKey = -123456789;
    const auto j = Read<JoinPacket>(Write(join));
    EXPECT_FALSE(j.Create);
    EXPECT_EQ(j.RoomKey, -123456789);

    ReadyPacket ready;
    ready.TimeLeft = 0.5f;
    ready.PlayerNum = 1;
    const auto r = Read<ReadyPacket>(Write(ready));
    EXPECT_EQ(r.TimeLeft, 0.5f);
    EXPECT_EQ(r.PlayerNum, 1);

    for (auto reason : {EndReason::PlayerLeftOrDead, EndReason::NoRoom, EndReason::Error}) {
        EXPECT_EQ(Read<EndPacket>(Write(EndPacket(reason))).EndReason, reason);
    }

    InputPacket input;
    input.InputX = 0.25f;
    input.InputY = -0.75f;
    input.InputView = 12.5f;
    const auto i = Read<InputPacket>(Write(input));
    EXPECT_EQ(i.InputX, 0.25f);
    EXPECT_EQ(i.InputY, -0.75f);
    EXPECT_EQ(i.InputView, 12.5f);
}

TEST(Packets, DefaultsAreZero) {
    EXPECT_FALSE(JoinPacket().Create);
    EXPECT_EQ(JoinPacket().RoomKey, 0);
    EXPECT_EQ(FramePacket().DeltaTime, 0.0f);
    EXPECT_EQ(FramePacket().Player2View, 0.0f);
    EXPECT_EQ(ReadyPacket().PlayerNum, 0);
    EXPECT_EQ(EndPacket().EndReason, EndReason::PlayerLeftOrDead);
    EXPECT_EQ(InputPacket().InputView, 0.0f);
}

// The flag byte is 2, not 1, and no key follows. Reading must take it as true and stop there;
// trying to read a key would fail on the empty rest.
TEST(Packets, JoinCreateReadsAnyNonZeroAndNoKey) {
    const auto j = Read<JoinPacket>({0x01, 0x02});
    EXPECT_TRUE(j.Create);
    EXPECT_EQ(j.RoomKey, 0);
}

// Bytes after the last field are left unread, so a longer payload of the right id is still
// accepted.
TEST(Packets, ExtraBytesAreIgnored) {
    const auto e = Read<EndPacket>({0x04, 0x01, 0xEE, 0xEE});
    EXPECT_EQ(e.EndReason, EndReason::NoRoom);
    const auto j = Read<JoinPacket>({0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x09});
    EXPECT_EQ(j.RoomKey, 5);
}

// Each payload is long enough for the packet it is read as, such as 1 + 2 * 4 = 9 bytes for
// ReadyPacket, so the id is the only thing that can fail.
TEST(Packets, WrongIdFailsWithWrongPacket) {
    EXPECT_EQ(ReadError([] { Read<ReadyPacket>({0x02, 0, 0, 0, 0, 0, 0, 0, 0}); }), "Wrong packet");
    EXPECT_EQ(ReadError([] { Read<JoinPacket>({0x04, 0x01}); }), "Wrong packet");
    EXPECT_EQ(ReadError([] { Read<EndPacket>({0x05, 0x01}); }), "Wrong packet");
    EXPECT_EQ(ReadError([] { Read<InputPacket>(Bytes(13, 0x02)); }), "Wrong packet");
    EXPECT_EQ(ReadError([] { Read<FramePacket>(Bytes(29, 0x03)); }), "Wrong packet");
    EXPECT_EQ(ReadError([] { Read<StateHashPacket>(Bytes(13, 0x05)); }), "Wrong packet");
}

// The desync check's message: an id of its own, the step, then the 64-bit hash
// little-endian, 13 bytes in all.
TEST(Packets, StateHashLayout) {
    const Bytes b = Write(StateHashPacket(0x01020304, 0x1122334455667788ull));
    EXPECT_EQ(
        b, (Bytes{0x10, 0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(b.size(), StateHashPacket::Size);
    // Other packets are told apart by their first byte, so the id must not match one already
    // taken.
    for (const std::uint8_t used :
         {JoinPacket::PacketId, FramePacket::PacketId, ReadyPacket::PacketId, EndPacket::PacketId,
          InputPacket::PacketId}) {
        EXPECT_NE(StateHashPacket::PacketId, used);
    }
    // The hashes cover no bits, all bits, and the top and bottom bit together, which would show a
    // lost half or a sign extension. The step is negative for the same reason.
    for (const std::uint64_t hash : {0ull, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000001ull}) {
        const auto back = Read<StateHashPacket>(Write(StateHashPacket(-7, hash)));
        EXPECT_EQ(back.Step, -7);
        EXPECT_EQ(back.Hash, hash);
    }
}

// Every payload cut short of its last field fails with the reader's error.
TEST(Packets, ShortPayloadsFail) {
    JoinPacket join;
    join.RoomKey = 9;
    ReadyPacket ready;
    FramePacket frame;
    InputPacket input;
    struct Case {
        const char* Name;
        Bytes Full;
        std::function<void(const Bytes&)> Read;
    };
    const Case cases[] = {
        {"join", Write(join), [](const Bytes& b) { Read<JoinPacket>(b); }},
        {"ready", Write(ready), [](const Bytes& b) { Read<ReadyPacket>(b); }},
        {"frame", Write(frame), [](const Bytes& b) { Read<FramePacket>(b); }},
        {"end", Write(EndPacket(EndReason::NoRoom)), [](const Bytes& b) { Read<EndPacket>(b); }},
        {"input", Write(input), [](const Bytes& b) { Read<InputPacket>(b); }},
        {"state hash", Write(StateHashPacket(50, 1)),
         [](const Bytes& b) { Read<StateHashPacket>(b); }},
    };
    for (const auto& c : cases) {
        // Starts at 0, so the empty payload is covered too: it has no id to compare and must fail
        // as a short read, not as a wrong packet.
        for (std::size_t n = 0; n < c.Full.size(); ++n) {
            const Bytes cut(c.Full.begin(), c.Full.begin() + static_cast<std::ptrdiff_t>(n));
            const std::string error = ReadError([&] { c.Read(cut); });
            EXPECT_FALSE(error.empty()) << c.Name << " cut to " << n;
            EXPECT_NE(error, "Wrong packet") << c.Name << " cut to " << n;
        }
        EXPECT_NO_THROW(c.Read(c.Full)) << c.Name;
    }
}

// The value holds the packet's two bytes, id lowest: reason 1 and id 4 give 1 * 256 + 4 = 0x0104.
TEST(Packets, EndPacketAsDisconnectValue) {
    EXPECT_EQ(EndPacketToDisconnectData(EndPacket(EndReason::NoRoom)), 0x0104u);
    EXPECT_EQ(EndPacketToDisconnectData(EndPacket(EndReason::PlayerLeftOrDead)), 0x0004u);
    EXPECT_EQ(EndPacketToDisconnectData(EndPacket(EndReason::Error)), 0x0204u);
}
