/*
 * Replaces ENet's two socket functions so that traffic on one attached socket goes through a
 * shared batch, while other sockets get one system call per datagram. A send that fits a slot is
 * copied there and reported as sent at once; the kernel sees it at the next flush, so a late
 * refusal shows up only in the statistics. A receive hands out what the last recvmmsg brought and
 * asks the kernel again only when nothing is left. Attach comes first; after that the caller must
 * flush after sending and check for waiting datagrams before it sleeps in poll. Nothing here
 * locks, so one thread must do it all.
 */
#include "SocketBatch.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <enet/enet.h>

namespace relay {
namespace {

// ENet never builds a datagram larger than its largest MTU.
constexpr std::size_t kDatagramMax = ENET_PROTOCOL_MAXIMUM_MTU;

// Slot i of the parallel arrays belongs together: Rx[i] points at RxFrom[i] and at RxIov[i], which
// points at RxData[i], and the Tx arrays follow the same pattern. These pointers lead back into
// the object itself, so it must not be copied or moved while datagrams wait in it.
struct Batch {
    int Fd = -1;
    bool Called = false;  // ENet's reads of Fd come here

    // Received, not yet handed to ENet: [RxNext, RxCount).
    int RxNext = 0;
    int RxCount = 0;
    mmsghdr Rx[SocketBatch::kBatch];
    iovec RxIov[SocketBatch::kBatch];
    sockaddr_in RxFrom[SocketBatch::kBatch];
    unsigned char RxData[SocketBatch::kBatch][kDatagramMax];

    // Held for the next sendmmsg: [0, TxCount).
    int TxCount = 0;
    mmsghdr Tx[SocketBatch::kBatch];
    iovec TxIov[SocketBatch::kBatch];
    sockaddr_in TxTo[SocketBatch::kBatch];
    unsigned char TxData[SocketBatch::kBatch][kDatagramMax];

    SocketBatchStats Stats;
};

// ENet's socket functions take no context argument, so the state they share has to be reachable as
// a global.
Batch g_batch;

// ENet keeps the host in network byte order but the port in host byte order, so only the port is
// swapped.
sockaddr_in ToSockaddr(const ENetAddress& a) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_port = htons(a.port);
    s.sin_addr.s_addr = a.host;
    return s;
}

std::size_t TotalLength(const ENetBuffer* buffers, std::size_t count) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        n += buffers[i].dataLength;
    }
    return n;
}

// ENet's own Unix layer: one datagram per call; 0 when the socket would block.
int PlainSend(ENetSocket fd, const ENetAddress* address, const ENetBuffer* buffers,
              std::size_t count) {
    msghdr msg{};
    sockaddr_in to{};
    if (address != nullptr) {
        to = ToSockaddr(*address);
        msg.msg_name = &to;
        msg.msg_namelen = sizeof to;
    }
    // ENetBuffer is laid out as struct iovec on Unix.
    msg.msg_iov = reinterpret_cast<iovec*>(const_cast<ENetBuffer*>(buffers));
    msg.msg_iovlen = count;
    const ssize_t sent = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (sent == -1) {
        // A full send buffer must come back as 0, because ENet takes a negative result as a socket
        // failure.
        return errno == EWOULDBLOCK ? 0 : -1;
    }
    return static_cast<int>(sent);
}

int PlainReceive(ENetSocket fd, ENetAddress* address, ENetBuffer* buffers, std::size_t count) {
    msghdr msg{};
    sockaddr_in from{};
    if (address != nullptr) {
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
    }
    msg.msg_iov = reinterpret_cast<iovec*>(buffers);
    msg.msg_iovlen = count;
    const ssize_t got = recvmsg(fd, &msg, MSG_NOSIGNAL);
    if (got == -1) {
        return errno == EWOULDBLOCK ? 0 : -1;
    }
    // The kernel cut off the end of a datagram longer than the buffers; the rest is no valid
    // packet, so none of it is passed on.
    if ((msg.msg_flags & MSG_TRUNC) != 0) {
        return -1;
    }
    if (address != nullptr) {
        address->host = from.sin_addr.s_addr;
        address->port = ntohs(from.sin_port);
    }
    return static_cast<int>(got);
}

// Sends the held datagrams in order, starting again after each partial result. With 10 held and 4
// sent, the next call starts at Tx[4]; if that one is refused, it is skipped and the call after it
// starts at Tx[5]. Each pass moves forward except after EINTR, which repeats the same call.
void FlushHeld(Batch& b) {
    int next = 0;
    while (next < b.TxCount) {
        const int sent =
            sendmmsg(b.Fd, &b.Tx[next], static_cast<unsigned>(b.TxCount - next), MSG_NOSIGNAL);
        ++b.Stats.SendCalls;
        if (sent > 0) {
            next += sent;
            b.Stats.DatagramsSent += static_cast<std::uint64_t>(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            // The first datagram left was refused. A full send buffer drops it, as a
            // lone send would; ENet resends what is reliable.
            if (sent < 0 && errno != EWOULDBLOCK) {
                ++b.Stats.SendErrors;
                b.Stats.LastSendError = errno;
            }
            ++next;
        }
    }
    b.TxCount = 0;
}

int BatchedSend(Batch& b, const ENetAddress* address, const ENetBuffer* buffers,
                std::size_t count) {
    const std::size_t length = TotalLength(buffers, count);
    if (length > kDatagramMax) {
        // Too large for a slot, so it goes out directly. What is held must leave first, or this
        // datagram would overtake earlier ones.
        FlushHeld(b);
        return PlainSend(b.Fd, address, buffers, count);
    }
    if (b.TxCount == SocketBatch::kBatch) {
        FlushHeld(b);
    }
    const int i = b.TxCount++;
    // ENet's pieces are joined into one copy here because its buffers may be reused as soon as
    // this returns, well before the flush. The length check above keeps the copy inside the slot.
    unsigned char* out = b.TxData[i];
    for (std::size_t k = 0; k < count; ++k) {
        std::memcpy(out, buffers[k].data, buffers[k].dataLength);
        out += buffers[k].dataLength;
    }
    b.TxIov[i] = {b.TxData[i], length};
    msghdr& msg = b.Tx[i].msg_hdr;
    msg = msghdr{};
    if (address != nullptr) {
        b.TxTo[i] = ToSockaddr(*address);
        msg.msg_name = &b.TxTo[i];
        msg.msg_namelen = sizeof(sockaddr_in);
    }
    msg.msg_iov = &b.TxIov[i];
    msg.msg_iovlen = 1;
    return static_cast<int>(length);
}

int BatchedReceive(Batch& b, ENetAddress* address, ENetBuffer* buffers, std::size_t count) {
    b.Called = true;
    // Refill only once every received datagram is handed out, since recvmmsg writes from slot 0
    // and would overwrite those still waiting.
    if (b.RxNext == b.RxCount) {
        b.RxNext = 0;
        b.RxCount = 0;
        for (int i = 0; i < SocketBatch::kBatch; ++i) {
            b.RxIov[i] = {b.RxData[i], kDatagramMax};
            // recvmmsg writes the address length and flags back into each header, so all of them
            // are set up afresh before every refill.
            msghdr& msg = b.Rx[i].msg_hdr;
            msg = msghdr{};
            msg.msg_name = &b.RxFrom[i];
            msg.msg_namelen = sizeof(sockaddr_in);
            msg.msg_iov = &b.RxIov[i];
            msg.msg_iovlen = 1;
        }
        const int got = recvmmsg(b.Fd, b.Rx, SocketBatch::kBatch, MSG_DONTWAIT, nullptr);
        ++b.Stats.ReceiveCalls;
        if (got < 0) {
            // RxCount is still 0 here, so the next call simply asks the kernel again.
            return errno == EWOULDBLOCK ? 0 : -1;
        }
        b.RxCount = got;
        b.Stats.DatagramsReceived += static_cast<std::uint64_t>(got);
        if (got == 0) {
            return 0;
        }
    }
    // The slot counts as taken before the checks below, so a datagram that fails them is dropped
    // and does not hold up those behind it.
    const int i = b.RxNext++;
    const msghdr& msg = b.Rx[i].msg_hdr;
    if ((msg.msg_flags & MSG_TRUNC) != 0) {
        return -1;
    }
    const std::size_t length = b.Rx[i].msg_len;
    if (length > TotalLength(buffers, count)) {
        return -1;  // ENet's buffer is its largest MTU; a longer datagram is cut short
    }
    const unsigned char* in = b.RxData[i];
    std::size_t left = length;
    // Spreads the datagram over the buffers in order: 1000 bytes into two buffers of 600 become
    // 600 and 400.
    for (std::size_t k = 0; k < count && left > 0; ++k) {
        const std::size_t n = std::min(left, buffers[k].dataLength);
        std::memcpy(buffers[k].data, in, n);
        in += n;
        left -= n;
    }
    if (address != nullptr) {
        address->host = b.RxFrom[i].sin_addr.s_addr;
        address->port = ntohs(b.RxFrom[i].sin_port);
    }
    return static_cast<int>(length);
}

}  // namespace

void SocketBatch::Attach(int fd) {
    // Flushes to the previous socket while its descriptor is still in place; otherwise its held
    // datagrams would be lost. The statistics are not reset and keep counting across sockets.
    Detach();
    g_batch.Fd = fd;
    g_batch.Called = false;
    g_batch.RxNext = g_batch.RxCount = 0;
    g_batch.TxCount = 0;
}

// Datagrams received but not yet handed to ENet are discarded. Called keeps its value until the
// next Attach, so Active still answers for the socket just detached.
void SocketBatch::Detach() {
    if (g_batch.Fd >= 0) {
        FlushHeld(g_batch);
    }
    g_batch.Fd = -1;
    g_batch.RxNext = g_batch.RxCount = 0;
}

void SocketBatch::Flush() {
    if (g_batch.Fd >= 0 && g_batch.TxCount > 0) {
        FlushHeld(g_batch);
    }
}

bool SocketBatch::HasReceived() {
    return g_batch.RxNext < g_batch.RxCount;
}

bool SocketBatch::Active() {
    return g_batch.Called;
}

SocketBatchStats SocketBatch::Stats() {
    return g_batch.Stats;
}

}  // namespace relay

// ENet's socket I/O, replaced for this process (see SocketBatch.h).
extern "C" int enet_socket_send(ENetSocket socket, const ENetAddress* address,
                                const ENetBuffer* buffers, std::size_t bufferCount) {
    if (socket == relay::g_batch.Fd) {
        return relay::BatchedSend(relay::g_batch, address, buffers, bufferCount);
    }
    return relay::PlainSend(socket, address, buffers, bufferCount);
}

extern "C" int enet_socket_receive(ENetSocket socket, ENetAddress* address, ENetBuffer* buffers,
                                   std::size_t bufferCount) {
    if (socket == relay::g_batch.Fd) {
        return relay::BatchedReceive(relay::g_batch, address, buffers, bufferCount);
    }
    return relay::PlainReceive(socket, address, buffers, bufferCount);
}
