// SPDX-License-Identifier: MIT
// XML game lists ("hoot*.xml"): a "gamelist" root whose "game" elements name
// a game, its maker and driver, its ROM archive with the members to load,
// and the titles (sound codes) to play. Element and attribute names are
// compared exactly; unknown elements are ignored. Texts are UTF-8 (lists
// written in Shift_JIS are converted first).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

struct GameListRom {
    uint32_t offset = 0;
    std::string member;
    std::string type;
};

struct GameListTitle {
    std::string title;
    uint32_t code = 0;
};

struct GameListGame {
    std::string name, maker, driver, archive;
    std::vector<GameListTitle> titles;
    std::vector<GameListRom> roms;
};

// At most this many games are kept from one list; at most this many ROMs and
// titles per game (pages a user can still browse). A list beyond them is cut,
// with a log line. A list file larger than kMaxGameListBytes is refused whole:
// the document tree alone takes several times the file's size.
constexpr size_t kMaxGameListGames = 10000;
constexpr size_t kMaxGameRoms = 256;
constexpr size_t kMaxGameTitles = 1024;
constexpr size_t kMaxGameListBytes = 16u << 20;

// A number as the lists write it: 0x/0X hexadecimal, a leading 0 octal, else
// decimal; surrounding blanks allowed. Anything else, or a value beyond 32
// bits, gives 0.
uint32_t ParseGameListNumber(std::string_view text);

// Parses a list from its bytes. `keep` decides which games join (the ROM
// archive check); null keeps all. False when the bytes are no XML document
// with a root element (a root other than "gamelist" gives true and no games),
// or longer than kMaxGameListBytes.
bool ParseGameList(std::string_view bytes, std::vector<GameListGame>* games,
                   const std::function<bool(const GameListGame&)>& keep = {});

}  // namespace vorn
