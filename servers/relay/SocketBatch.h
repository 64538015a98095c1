#pragma once

// Batched datagram I/O for the relay's one UDP socket.
//
// ENet reads and writes its socket one datagram per system call, through the two
// functions of its Unix layer, enet_socket_receive and enet_socket_send. This process
// defines those two functions itself (SocketBatch.cpp); ENet's calls reach them through
// the dynamic linker. For the socket attached here, a read takes up to kBatch datagrams
// from the kernel with one recvmmsg and hands them to ENet one at a time, and writes are
// held and go out together with one sendmmsg when the relay calls Flush (after every
// ENet call that sends) or when the batch is full. Any other socket is read and written
// exactly as ENet's own Unix layer does it. The datagrams themselves are unchanged.
//
// Single-threaded, like the relay: one socket attached at a time.

#include <cstdint>

namespace relay {

struct SocketBatchStats {
    std::uint64_t ReceiveCalls = 0;  // recvmmsg calls on the attached socket
    std::uint64_t SendCalls = 0;     // sendmmsg calls on the attached socket
    std::uint64_t DatagramsReceived = 0;
    std::uint64_t DatagramsSent = 0;
    std::uint64_t SendErrors = 0;  // datagrams the kernel refused (not EAGAIN)
    int LastSendError = 0;         // errno of the last of them
};

class SocketBatch {
public:
    static constexpr int kBatch = 64;

    // Batches the I/O of `fd` from now on (replacing a socket attached before).
    static void Attach(int fd);
    // Sends what is held and stops batching.
    static void Detach();
    // Sends every datagram held so far.
    static void Flush();
    // Datagrams read from the kernel that ENet has not taken yet: the socket may look
    // empty to poll while these wait.
    static bool HasReceived();
    // Whether ENet's socket calls come here at all (they do unless the library was
    // linked so that its own functions cannot be replaced). Known once ENet has read
    // the attached socket.
    static bool Active();
    static SocketBatchStats Stats();
};

}  // namespace relay
