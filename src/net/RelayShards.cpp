/*
 * Parses the relay list and does the bit arithmetic that ties a room number to a relay.
 * ParseRelayList cuts the text at commas and hands each trimmed piece to ParseEntry, whose place
 * in the list becomes the shard. ShardOf and ShardRoomNumber both take their width from ShardBits,
 * so they agree only when given the same relay count.
 */
#include "net/RelayShards.h"

#include <charconv>

namespace net {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

RelayAddress ParseEntry(std::string_view entry, std::size_t index) {
    // Builds the error without throwing it, so the throw stays visible at each check. Entries are
    // counted from 1 in the message.
    const auto fail = [&](const std::string& why) {
        return RelayListError("relay list entry " + std::to_string(index + 1) + " \"" +
                              std::string(entry) + "\": " + why);
    };
    if (entry.empty()) {
        throw fail("empty (expected host:port)");
    }
    // Splits at the last colon; with "a:b:90" the host becomes "a:b", which RelayHostProblem then
    // refuses for its colon.
    const auto colon = entry.rfind(':');
    if (colon == std::string_view::npos) {
        throw fail("no port (expected host:port)");
    }
    const std::string_view host = entry.substr(0, colon);
    const std::string_view port = entry.substr(colon + 1);
    if (host.empty()) {
        throw fail("no host (expected host:port)");
    }
    if (const std::string problem = RelayHostProblem(host); !problem.empty()) {
        throw fail(problem);
    }
    int value = 0;
    const auto r = std::from_chars(port.data(), port.data() + port.size(), value);
    // The end pointer must reach the end of the text, otherwise "90x" would pass as 90. A number
    // too large for int is caught by the error code.
    if (port.empty() || r.ec != std::errc() || r.ptr != port.data() + port.size() || value < 1 ||
        value > 65535) {
        throw fail("the port must be a number from 1 to 65535");
    }
    return RelayAddress{std::string(host), value};
}

}  // namespace

std::string RelayHostProblem(std::string_view host) {
    if (host.empty()) {
        return "empty (expected a host name or IPv4 address)";
    }
    for (const char c : host) {
        // The cast keeps bytes above 0x7f from comparing as negative, and so as control
        // characters, where char is signed.
        if (c == ' ' || c == '\t' || c == ':' || static_cast<unsigned char>(c) < 0x20 ||
            c == 0x7f) {
            return "not a host name or IPv4 address";
        }
    }
    return {};
}

std::vector<RelayAddress> ParseRelayList(std::string_view text) {
    std::vector<RelayAddress> list;
    if (Trim(text).empty()) {
        throw RelayListError("the relay list is empty (expected host:port,host:port,...)");
    }
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        const std::string_view entry =
            Trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        // A trailing or doubled comma yields an empty entry here, which ParseEntry refuses.
        list.push_back(ParseEntry(entry, list.size()));
        if (list.size() > static_cast<std::size_t>(kMaxRelayShards)) {
            throw RelayListError("the relay list has more than " + std::to_string(kMaxRelayShards) +
                                 " entries");
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return list;
}

// Smallest width whose power of two covers the count: 1 gives 0, 3 and 4 give 2, 5 gives 3. The
// limit of 31 keeps the shift inside int.
int ShardBits(int shards) {
    int bits = 0;
    while (bits < 31 && (1 << bits) < shards) {
        ++bits;
    }
    return bits;
}

int ShardOf(std::int32_t room, int shards) {
    const int bits = ShardBits(shards);
    // With no shard bits the shift below would be by 32, which is undefined for a 32-bit value.
    if (bits == 0) {
        return 0;
    }
    return static_cast<int>(static_cast<std::uint32_t>(room) >> (32 - bits));
}

// Example with 3 relays, shard 2 and random 0xFFFFFFFF: two bits, low part 0x3FFFFFFF, result
// 0xBFFFFFFF, which ShardOf maps back to 2. The shard must fit in the bits, or its upper part is
// shifted out. Room numbers may be negative.
std::int32_t ShardRoomNumber(std::uint32_t random, int shard, int shards) {
    const int bits = ShardBits(shards);
    if (bits == 0) {
        return static_cast<std::int32_t>(random);
    }
    const std::uint32_t low = random & (0xFFFFFFFFu >> bits);
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(shard) << (32 - bits)) | low);
}

}  // namespace net
