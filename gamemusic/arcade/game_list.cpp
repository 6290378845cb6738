// SPDX-License-Identifier: MIT
#include "gamemusic/arcade/game_list.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <pugixml.hpp>

#include "engine/io/debug_log.h"
#include "platform/text.h"

namespace vorn {
namespace {

// The encoding named in the XML declaration, if any.
std::string DeclaredEncoding(std::string_view bytes) {
    if (bytes.substr(0, 5) != "<?xml") return {};
    const size_t end = bytes.find("?>");
    std::string_view decl = bytes.substr(0, end);
    const size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return {};
    size_t q = decl.find_first_of("\"'", at);
    if (q == std::string_view::npos) return {};
    const size_t e = decl.find(decl[q], q + 1);
    if (e == std::string_view::npos) return {};
    return std::string(decl.substr(q + 1, e - q - 1));
}

bool IsShiftJisName(const std::string& enc) {
    for (const char* n :
         {"shift_jis", "shift-jis", "sjis", "x-sjis", "cp932", "windows-31j", "ms_kanji"})
        if (strcasecmp(enc.c_str(), n) == 0) return true;
    return false;
}

std::string Text(const pugi::xml_node& n) { return n.text().get(); }

GameListGame ReadGame(const pugi::xml_node& game) {
    GameListGame g;
    for (pugi::xml_node c = game.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        const char* tag = c.name();
        if (std::strcmp(tag, "name") == 0) {
            g.name = Text(c);
        } else if (std::strcmp(tag, "driver") == 0) {
            g.maker = Text(c);
            g.driver = c.attribute("type").value();
        } else if (std::strcmp(tag, "romlist") == 0) {
            g.archive = c.attribute("archive").value();
            for (pugi::xml_node r = c.child("rom"); r; r = r.next_sibling("rom")) {
                if (g.roms.size() >= kMaxGameRoms) break;
                g.roms.push_back({ParseGameListNumber(r.attribute("offset").value()), Text(r),
                                  r.attribute("type").value()});
            }
        } else if (std::strcmp(tag, "titlelist") == 0) {
            for (pugi::xml_node t = c.child("title"); t; t = t.next_sibling("title")) {
                if (g.titles.size() >= kMaxGameTitles) {
                    GlobalLog().Write("game list: " + g.name +
                                      " has too many titles, the rest is ignored\n");
                    break;
                }
                g.titles.push_back({Text(t), ParseGameListNumber(t.attribute("code").value())});
            }
        }
    }
    return g;
}

}  // namespace

uint32_t ParseGameListNumber(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    text = text.substr(b, e - b);
    if (text.empty()) return 0;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    uint64_t v = 0;
    for (char ch : text) {
        int d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        else
            return 0;
        if (d >= base) return 0;
        v = v * unsigned(base) + unsigned(d);
        if (v > 0xFFFFFFFFu) return 0;
    }
    return uint32_t(v);
}

bool ParseGameList(std::string_view bytes, std::vector<GameListGame>* games,
                   const std::function<bool(const GameListGame&)>& keep) {
    if (!games) return false;
    games->clear();
    if (bytes.size() > kMaxGameListBytes) {
        GlobalLog().Write("game list: larger than " + std::to_string(kMaxGameListBytes >> 20) +
                          " MB, refused\n");
        return false;
    }
    // pugixml reads UTF-8 (and UTF-16/32 by their marks); Shift_JIS lists,
    // declared or not, are converted first.
    std::string text;
    const bool utf16 =
        bytes.size() >= 2 && ((uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) ||
                              (uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF));
    pugi::xml_encoding encoding = pugi::encoding_auto;
    if (!utf16 && IsShiftJisName(DeclaredEncoding(bytes))) {
        text = Cp932ToUtf8(bytes);
        encoding = pugi::encoding_utf8;
    } else if (!utf16 && !IsValidUtf8(bytes)) {
        text = LegacyToUtf8(bytes);
        encoding = pugi::encoding_utf8;
    } else {
        text.assign(bytes);
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result r =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default, encoding);
    if (!r) {
        GlobalLog().Write(std::string("game list: ") + r.description() + "\n");
        return false;
    }
    const pugi::xml_node root = doc.document_element();
    if (!root) return false;
    if (std::strcmp(root.name(), "gamelist") != 0) return true;
    size_t seen = 0;
    for (pugi::xml_node n = root.child("game"); n; n = n.next_sibling("game")) {
        if (++seen > kMaxGameListGames) {
            GlobalLog().Write("game list: too many games, the rest is ignored\n");
            break;
        }
        GameListGame g = ReadGame(n);
        if (!keep || keep(g)) games->push_back(std::move(g));
    }
    return true;
}

}  // namespace vorn
