// SPDX-License-Identifier: MIT
// What a list needs of the output that plays it. The output is above the
// lists: its state installs this link before main, and a list never calls
// the output itself. Without an output (a program that links none) no list
// is heard and the requests go nowhere.
#pragma once

namespace vorn {

class SoundList;

class ListOutput {
public:
    virtual bool Plays(const SoundList* list) const = 0;
    virtual int UnheardMs() const = 0;
    virtual void Sought() const = 0;
    virtual void Changed(const SoundList* list) const = 0;
    virtual void StoppedAfterSong(const SoundList* list) const = 0;
    virtual void ResumesAfterStop(const SoundList* list) const = 0;

protected:
    ~ListOutput() = default;
};
struct ListOutputRegistration {
    explicit ListOutputRegistration(const ListOutput* output);
};

// `list` is the one the output renders.
bool OutputPlaysList(const SoundList* list);
// How far the output's list is ahead of what is heard, in milliseconds of
// the song, as the output's last pass left it.
int OutputUnheardMs();
// The output's list moved its song (a seek): what was rendered from the old
// place is dropped, the device rewritten from its write cursor (while
// paused: when the pause ends).
void OutputListSought();
// The user asked `list` for another song and its change is in play: when it
// is the output's list, what was rendered ahead for the old song is dropped
// and the device rewritten from its write cursor, so the change is heard at
// once (any thread).
void OutputListChanged(const SoundList* list);
// The play list's own play state: the output's list stopped at a song's end
// (stop-after-song; not while paused), and a song asked for after that stop
// plays. Another list changes nothing.
void StopPlayAfterSong(const SoundList* list);
void ResumePlayAfterListStop(const SoundList* list);

// The output rate (output_rate.h) as the lists and their loaders reach it:
// through the two functions the output installs before main. Without an
// output the rate is kept here, as an output not yet started keeps it.
struct OutputRateRegistration {
    OutputRateRegistration(int (*get)(), void (*set)(int rate, int bits, int channels));
};
int ListOutputRate();
void SetListOutputRate(int rate, int bits, int channels);

}  // namespace vorn
