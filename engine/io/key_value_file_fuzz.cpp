// SPDX-License-Identifier: MIT
// Hostile descriptor files through the reader the program uses.
#include <cstdint>
#include <string>

#include "engine/io/key_value_file.h"
#include "tests/kit/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = vorn::kit::WriteFuzzInput("x.met", data, size);
    if (path.empty()) return 0;
    vorn::KeyValueFile kv;
    kv.Load(path);
    std::string s;
    int n = 0;
    kv.GetString("TYPE", &s);
    kv.GetInt("COUNT", &n);
    return 0;
}
