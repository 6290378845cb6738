// SPDX-License-Identifier: MIT
#include "display/display_links.h"

namespace vorn {

DisplayLinks& Links() {
    static DisplayLinks links;
    return links;
}

int LinkOutputRate() { return Links().outputRate ? Links().outputRate() : 44100; }
int LinkControl(int code, int a, int b) {
    return Links().control ? Links().control(code, a, b) : 0;
}

}  // namespace vorn
