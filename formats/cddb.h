// SPDX-License-Identifier: MIT
// Disc titles from a CDDB server over HTTP (protocol level 5): "cddb query"
// with the disc's id and offsets, then "cddb read" of the last match, parsed
// as an xmcd entry. Entries that parse and name the disc's id are cached in
// the program folder's "dat/cddb/", so a disc is fetched once.
//
// The server is off unless "cddb.txt" in the program folder names one:
//     server=host[:port]
//     path=/~cddb/cddb.cgi      (the default)
// so nothing leaves the machine unless the user asks for it.
//
// Threads: called from a lookup worker; it blocks on the network (bounded by
// the HTTP client's time-outs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

struct CddbServer {
    std::string host;  // empty: lookups off
    int port = 80;
    std::string path = "/~cddb/cddb.cgi";
};

// Reads "cddb.txt" of the program folder.
CddbServer LoadCddbServer();

struct CddbDisc {
    uint32_t id = 0;
    std::vector<int32_t> startsLba;  // per track, lead-in included
    int32_t leadOutLba = 0;
};

struct CddbTitles {
    std::string artist, album, genre;
    int year = 0;
    std::vector<std::string> tracks;  // by track index from 0
};

// What the server (or the cache) knows of the disc. `category` receives the
// query's category when only the query succeeded. False when nothing usable
// came; `why` says what went wrong.
bool LookupCddb(const CddbServer& server, const CddbDisc& disc, CddbTitles* out, std::string* why);

// The parts of the protocol, apart for tests: the query URL; the last match
// of a query answer (category, id, "artist / title"); the entry of a read
// answer.
std::string CddbQueryUrl(const CddbServer& server, const CddbDisc& disc);
bool LastCddbMatch(const std::string& answer, std::string* category, std::string* id,
                   std::string* title);
bool CddbReadBody(const std::string& answer, std::string* entry);

}  // namespace vorn
