// SPDX-License-Identifier: MIT
// Each call opens the mixer, finds the element, does its one thing and closes
// again, so a card plugged in or out later is seen at the next call.
#include "platform/master_volume.h"

#include <alsa/asoundlib.h>

namespace vorn {

namespace {

constexpr long kMaxValue = 65535;

class MixerHandle {
public:
    MixerHandle() {
        if (snd_mixer_open(&m_mixer, 0) < 0) {
            m_mixer = nullptr;
            return;
        }
        if (snd_mixer_attach(m_mixer, "default") < 0 ||
            snd_mixer_selem_register(m_mixer, nullptr, nullptr) < 0 ||
            snd_mixer_load(m_mixer) < 0) {
            snd_mixer_close(m_mixer);
            m_mixer = nullptr;
            return;
        }
        snd_mixer_selem_id_t* sid = nullptr;
        if (snd_mixer_selem_id_malloc(&sid) < 0) return;
        snd_mixer_selem_id_set_index(sid, 0);
        snd_mixer_selem_id_set_name(sid, "Master");
        m_elem = snd_mixer_find_selem(m_mixer, sid);
        snd_mixer_selem_id_free(sid);
        if (m_elem && !snd_mixer_selem_has_playback_volume(m_elem)) m_elem = nullptr;
        if (m_elem && snd_mixer_selem_get_playback_volume_range(m_elem, &m_min, &m_max) < 0)
            m_elem = nullptr;
        if (m_elem && m_max <= m_min) m_elem = nullptr;
    }
    ~MixerHandle() {
        if (m_mixer) snd_mixer_close(m_mixer);
    }
    MixerHandle(const MixerHandle&) = delete;
    MixerHandle& operator=(const MixerHandle&) = delete;

    snd_mixer_elem_t* elem() const { return m_elem; }
    long ToControl(long raw) const { return (raw - m_min) * kMaxValue / (m_max - m_min); }
    long FromControl(long v) const {
        return m_min + (v * (m_max - m_min) + kMaxValue / 2) / kMaxValue;
    }

private:
    snd_mixer_t* m_mixer = nullptr;
    snd_mixer_elem_t* m_elem = nullptr;
    long m_min = 0, m_max = 0;
};

}  // namespace

int MasterVolume::Get() {
    MixerHandle mixer;
    if (!mixer.elem()) return -1;
    long sum = 0;
    int count = 0;
    for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
        auto channel = static_cast<snd_mixer_selem_channel_id_t>(ch);
        if (!snd_mixer_selem_has_playback_channel(mixer.elem(), channel)) continue;
        long raw = 0;
        if (snd_mixer_selem_get_playback_volume(mixer.elem(), channel, &raw) < 0) continue;
        sum += mixer.ToControl(raw);
        ++count;
    }
    if (count == 0) return -1;
    return static_cast<int>(sum / count);
}

bool MasterVolume::Set(int value) {
    MixerHandle mixer;
    if (!mixer.elem()) return false;
    long v = value < 0 ? 0 : value > kMaxValue ? kMaxValue : value;
    return snd_mixer_selem_set_playback_volume_all(mixer.elem(), mixer.FromControl(v)) >= 0;
}

}  // namespace vorn
