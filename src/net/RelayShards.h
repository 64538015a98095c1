#pragma once

// Several relays for the same players. Each relay owns one shard of the room numbers
// and issues only numbers of its shard, so that a joining client finds the room's
// relay from the room number alone; codes and packets are the same as with one relay.
//
// The shard of a room number among N relays is its top B bits, B = ceil(log2 N)
// (B = 0 for one relay: every number is shard 0). Read as an unsigned 32-bit value
// u, shard(u) = u >> (32 - B). The remaining 32 - B bits are random. When N is not a
// power of two, shards N .. 2^B - 1 name no relay: a code that decodes to one of them
// is a wrong code.
//
// The game's relay list is ordered by shard: entry K is the relay started with
// --shard K --shards N, and N is the list's length.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// The most relays one list may hold (8 shard bits).
constexpr int kMaxRelayShards = 256;

struct RelayAddress {
    std::string Host;
    int Port = 0;

    std::string Text() const { return Host + ":" + std::to_string(Port); }
    bool operator==(const RelayAddress&) const = default;
};

class RelayListError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// "host:port,host:port,...": at least one entry and at most kMaxRelayShards, each with
// a non-empty host without spaces and a decimal port from 1 to 65535. Spaces around
// an entry are ignored. Throws RelayListError naming the bad entry.
std::vector<RelayAddress> ParseRelayList(std::string_view text);

// Why `host` cannot name a relay (empty, or with spaces, colons or control characters),
// or "" when it can.
std::string RelayHostProblem(std::string_view host);

// Bits of a room number that name its shard among `shards` relays.
int ShardBits(int shards);

// The shard a room number names among `shards` relays; it may be `shards` or more
// (no such relay) when `shards` is not a power of two.
int ShardOf(std::int32_t room, int shards);

// A room number of shard `shard` made from 32 random bits: the top bits are the shard,
// the rest come from `random`.
std::int32_t ShardRoomNumber(std::uint32_t random, int shard, int shards);

}  // namespace net
