// SPDX-License-Identifier: MIT
// What an Icecast server answers to the relay's login.
#include <cstddef>
#include <cstdint>
#include <string>

#include "broadcast/icecast_relay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    vorn::ClassifyRelayAnswer(bytes, false);
    vorn::ClassifyRelayAnswer(bytes, true);
    return 0;
}
