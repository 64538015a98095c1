#pragma once

// The addresses opened from the menus, read from assets/links.json.

#include <string>

struct GameLinks {
    std::string StorePage;        // the game's own store page (rating)
    std::string MultiplayerPage;  // the store page of the maker's multiplayer game
    std::string CommunityPage;    // the game's community page
};

// Reads the addresses from a JSON file {"store": ..., "multiplayer": ..., "community": ...};
// missing keys stay empty. Throws std::runtime_error naming the file and key when the
// file is not valid.
GameLinks LoadGameLinks(const std::string& path);
// assets/links.json in the game's assets folder.
std::string GameLinksPath();
