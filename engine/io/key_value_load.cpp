// SPDX-License-Identifier: MIT
// Loading a key=value file by path: above the path dispatcher (vfile.cpp),
// whose .met opener reads its descriptor through KeyValueFile::Read below it.
#include "engine/io/http_client.h"
#include "engine/io/key_value_file.h"
#include "engine/io/vfile.h"

namespace vorn {

bool KeyValueFile::Load(const std::string& path) {
    VFilePtr f(VFile::Open(path));
    return Read(f.get(), path);
}

bool ReadServerSetting(const std::string& path, std::string* host, int* port) {
    KeyValueFile file;
    std::string text;
    if (!file.Load(path) || !file.GetString("server", &text) || text.empty()) return false;
    std::string h;
    int p = *port;
    if (ParseHostPort("http://" + text, &h, &p) < 0) return false;
    *host = h;
    *port = p;
    return true;
}

}  // namespace vorn
