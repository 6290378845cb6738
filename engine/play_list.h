// SPDX-License-Identifier: MIT
// One play list as the shell, the display and the selector see it: the
// entries, the playing entry and the song requests. The program binds the
// engine's lists (SoundListPlayList); tests bind fakes.
//
// Threads: any thread. The display thread calls the getters once per frame:
// what is behind them must not block for long (the engine's list copies under
// a short lock that no load holds). Draw and DrawView are no getters: they
// draw through the sounding source and take as long as it does, waiting for
// what its drawing waits for (a source may lock its state against a seek or
// a decode under way) and for a caller on another thread using it.
#pragma once

#include <optional>
#include <string>

#include "engine/app_state.h"
#include "engine/sound_file.h"

namespace vorn {

class SoundList;

class PlayList {
public:
    virtual ~PlayList() = default;

    // --- the entries ---------------------------------------------------
    virtual int Count() const = 0;
    virtual int CurrentIndex() const = 0;
    // The playing entry's information record; none without a song or while
    // the record is not whole (its size field is not kSoundInfoSize).
    virtual std::optional<SoundInfo> CurrentInfo() const = 0;
    virtual std::string CurrentPath() const = 0;
    virtual bool EntryPath(int index, std::string& out) const = 0;
    virtual bool EntryTitle(int index, std::string& out) const = 0;
    virtual int EntryLoadCount(int index) const = 0;  // -1 for a bad index
    virtual void SetCurrentTitle(const std::string& text) = 0;
    // -1 for an empty path, -2 while busy, -3 when full, else the new index.
    virtual int Add(const std::string& path, const char* title, int flags) = 0;
    virtual bool Remove(int index) = 0;  // negative: everything
    virtual void Clear() = 0;
    virtual bool Save(const std::string& path) const = 0;
    // Reads a play-list file into the list (it plays when the list was empty).
    virtual bool Open(const std::string& path) = 0;

    // --- playing -------------------------------------------------------
    virtual void PlayIndex(int index) = 0;
    virtual bool PlayRelative(int step) = 0;
    // The user's next (+1) or previous (-1) song: the list decides between a
    // step through it and a walk of the selector.
    virtual void PlayNext(int direction) = 0;
    // A seek of the song heard, by `deltaMs` from the place heard or to `ms`
    // (clamped at the start), carried out on the list's own thread.
    virtual void SeekBy(int deltaMs) = 0;
    virtual void SeekTo(int ms) = 0;
    virtual int Control(int code, int a, int b) = 0;  // XSoundFile::Control
    virtual void Draw() = 0;                          // XSoundFile::Draw
    virtual int DrawView(int code) = 0;               // XSoundFile::DrawView; 0 without a sound
    virtual bool IsBusy() const = 0;
    virtual Transition TransitionState() const = 0;

    // --- modes (the setters wrap: past the last mode comes the first) ---
    virtual int RepeatMode() const = 0;
    virtual void SetRepeatMode(int v) = 0;
    virtual int PlayOrder() const = 0;
    virtual void SetPlayOrder(int v) = 0;
    virtual int SwitchMode() const = 0;
    virtual void SetSwitchMode(int v) = 0;
};

// The engine's play list behind the interface.
class SoundListPlayList final : public PlayList {
public:
    explicit SoundListPlayList(SoundList& list) : m_list(list) {}
    int Count() const override;
    int CurrentIndex() const override;
    std::optional<SoundInfo> CurrentInfo() const override;
    std::string CurrentPath() const override;
    bool EntryPath(int index, std::string& out) const override;
    bool EntryTitle(int index, std::string& out) const override;
    int EntryLoadCount(int index) const override;
    void SetCurrentTitle(const std::string& text) override;
    int Add(const std::string& path, const char* title, int flags) override;
    bool Remove(int index) override;
    void Clear() override;
    bool Save(const std::string& path) const override;
    bool Open(const std::string& path) override;
    void PlayIndex(int index) override;
    bool PlayRelative(int step) override;
    void PlayNext(int direction) override;
    void SeekBy(int deltaMs) override;
    void SeekTo(int ms) override;
    int Control(int code, int a, int b) override;
    void Draw() override;
    int DrawView(int code) override;
    bool IsBusy() const override;
    Transition TransitionState() const override;
    int RepeatMode() const override;
    void SetRepeatMode(int v) override;
    int PlayOrder() const override;
    void SetPlayOrder(int v) override;
    int SwitchMode() const override;
    void SetSwitchMode(int v) override;

private:
    SoundList& m_list;
};

// The engine's three lists behind the interface.
PlayList& CurrentPlayList();
PlayList& BookmarksPlayList();
PlayList& FavoritesPlayList();

}  // namespace vorn
