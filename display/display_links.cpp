// SPDX-License-Identifier: MIT
#include "display/display_links.h"

#include "platform/program_host.h"

namespace vorn {

DisplayLinks& Links() {
    VORN_CALL_PROGRAM(kDisplayLinks, Links);
    static DisplayLinks links;
    return links;
}
VORN_SHARE(kDisplayLinks, Links);

int LinkOutputRate() { return Links().outputRate ? Links().outputRate() : 44100; }
int LinkControl(int code, int a, int b) {
    return Links().control ? Links().control(code, a, b) : 0;
}

}  // namespace vorn
