// Room codes: the 7-character text form of room numbers, both ways.
//
//   room-encode N          the room code of a room number
//   room-decode CODE       the room number of a code

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "ToolCommand.h"
#include "net/Packets.h"
#include "net/RoomCoder.h"

namespace {

using namespace net;

// Accepts both signed and unsigned spellings of a 32-bit number, so the option is parsed as 64
// bits and narrowed later.
ToolRegistration encodeReg(
    "room-encode", "Prints the room code of a room number", [](CLI::App& cmd) {
        // Shared ownership keeps the value the option writes into alive after this setup lambda
        // returns, since the returned lambda reads it later.
        auto number = std::make_shared<std::int64_t>(0);
        cmd.add_option("NUMBER", *number, "room number (32-bit)")->required();
        return [number] {
            if (*number < INT32_MIN || *number > UINT32_MAX) {
                std::cerr << "room number out of the 32-bit range\n";
                return 1;
            }
            // Both spellings of one bit pattern give the same code: 4294967295 and -1 both become
            // -1 here. The range check above ensures that no high bits are lost.
            const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(*number));
            std::cout << RoomCoder::GetString(n) << "\n";
            return 0;
        };
    });

ToolRegistration decodeReg("room-decode", "Prints the room number of a room code",
                           [](CLI::App& cmd) {
                               auto code = std::make_shared<std::string>();
                               cmd.add_option("CODE", *code, "room code")->required();
                               return [code] {
                                   // Only a NetError turns into a message and a result of 1; other
                                   // exceptions pass through to the caller.
                                   try {
                                       std::cout << RoomCoder::GetInt(*code) << "\n";
                                       return 0;
                                   } catch (const NetError& e) {
                                       std::cerr << "not a room code: " << e.what() << "\n";
                                       return 1;
                                   }
                               };
                           });
}  // namespace
