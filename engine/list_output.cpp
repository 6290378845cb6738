// SPDX-License-Identifier: MIT
#include "engine/list_output.h"

#include <atomic>

namespace vorn {

namespace {
// Set before main by the output's state; a program without one has none.
const ListOutput* s_output = nullptr;
// Set before main by the output; s_rate stands in for a program without one.
int (*s_getRate)() = nullptr;
void (*s_setRate)(int, int, int) = nullptr;
std::atomic<int> s_rate{44100};
}  // namespace

ListOutputRegistration::ListOutputRegistration(const ListOutput* output) { s_output = output; }

bool OutputPlaysList(const SoundList* list) { return s_output && s_output->Plays(list); }
int OutputUnheardMs() { return s_output ? s_output->UnheardMs() : 0; }
void OutputListSought() {
    if (s_output) s_output->Sought();
}
void OutputListChanged(const SoundList* list) {
    if (s_output) s_output->Changed(list);
}
void StopPlayAfterSong(const SoundList* list) {
    if (s_output) s_output->StoppedAfterSong(list);
}
void ResumePlayAfterListStop(const SoundList* list) {
    if (s_output) s_output->ResumesAfterStop(list);
}

OutputRateRegistration::OutputRateRegistration(int (*get)(), void (*set)(int, int, int)) {
    s_getRate = get;
    s_setRate = set;
}
int ListOutputRate() { return s_getRate ? s_getRate() : s_rate.load(); }
void SetListOutputRate(int rate, int bits, int channels) {
    if (s_setRate)
        s_setRate(rate, bits, channels);
    else if (rate > 0)
        s_rate = rate;
}

}  // namespace vorn
