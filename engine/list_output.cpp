// SPDX-License-Identifier: MIT
#include "engine/list_output.h"

namespace vorn {

namespace {
// Set before main by the output's state; a program without one has none.
const ListOutput* s_output = nullptr;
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

}  // namespace vorn
