// SPDX-License-Identifier: MIT
// Hostile catalog index and data files, web pages and command menus. The
// first byte chooses the parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/io/key_value_file.h"
#include "selector/catalogs.h"
#include "tests/kit/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorn;
    if (size < 1) return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            uint32_t offset = 0;
            FindCatalogFolder(in, "\\", &offset);
            FindCatalogFolder(in, "\\a\\", &offset);
            break;
        }
        case 1: {
            std::vector<CatalogItem> items;
            const uint64_t offset = in.size() >= 2 ? uint8_t(in[0]) : 0;
            ParseCatalogBlock(in, offset, &items);
            break;
        }
        case 2: {
            WebDirectoryKeys k{"http://x/", "<a", ">", "[", "]", "<"};
            ScrapeWebDirectory(in, k);
            break;
        }
        default: {
            const std::string path = kit::WriteFuzzInput("menu.met", in.data(), in.size());
            if (path.empty()) return 0;
            KeyValueFile kv;
            kv.Load(path);
            ParseCommandMenu(kv);
            std::string out;
            NormaliseCatalogCache(std::string(in.substr(0, 64)), &out);
            break;
        }
    }
    return 0;
}
