// SPDX-License-Identifier: MIT
#include "broadcast/casting_control.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "broadcast/cast_request.h"
#include "broadcast/default_www.h"
#include "broadcast/stream_caster.h"
#include "engine/host.h"
#include "engine/recording.h"
#include "engine/settings.h"
#include "engine/sound_list.h"
#include "engine/sound_output.h"
#include "platform/program_folder.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace vorn {

// The one owner of casting: the caster from its start to its stop, the
// title handed to it and the address it listens on.
class CastingControl {
public:
    static CastingControl& Instance() {
        // Never destroyed: the sound thread may feed until the process ends.
        static CastingControl* s_control = new CastingControl;
        return *s_control;
    }

    bool Start();
    bool Stop();
    int State() const { return m_state.load(); }
    std::shared_ptr<StreamCaster> Current() const { return m_caster.load(); }
    void SetTitle(const std::string& text);
    std::string Title() const {
        std::lock_guard<std::mutex> g(m_textLock);
        return m_title;
    }
    void SetBindAddress(const std::string& address) {
        std::lock_guard<std::mutex> g(m_textLock);
        m_bindAddress = address;
    }
    static void Feed(const void* region, int bytes, int rate) {
        Instance().FeedCaster(region, bytes, rate);
    }

private:
    CastingControl() = default;
    std::shared_ptr<StreamCaster> NewCaster(uint32_t flags);
    void FeedCaster(const void* region, int bytes, int rate);

    // Takes the caster from the sound thread and waits out a copy under way.
    void Unfeed();

    TimedMutex m_castMutex;  // orders start and stop
    // The sound thread reaches the caster through the raw pointer while
    // `m_inFeed` says it may, taking no lock; everyone else holds a shared
    // copy, so a caster being stopped is never freed under them.
    std::atomic<StreamCaster*> m_fedCaster{nullptr};
    std::atomic<bool> m_inFeed{false};
    std::atomic<std::shared_ptr<StreamCaster>> m_caster;
    std::atomic<bool> m_starting{false};
    std::atomic<int> m_state{0};
    mutable std::mutex m_textLock;  // the title and the bind address
    std::string m_title;
    std::string m_bindAddress = "0.0.0.0";
    std::mutex m_retiredLock;
    std::shared_ptr<StreamCaster> m_retired;  // the last stopped caster
};

void CastingControl::FeedCaster(const void* region, int bytes, int rate) {
    m_inFeed.store(true);
    if (StreamCaster* caster = m_fedCaster.load()) caster->Push(region, bytes, rate);
    m_inFeed.store(false);
}

void CastingControl::Unfeed() {
    // From here on the sound thread sees no caster, and a copy it was
    // making has ended.
    m_fedCaster.store(nullptr);
    while (m_inFeed.load()) std::this_thread::yield();
}

// A caster set up from the settings and listening, or null (said why).
std::shared_ptr<StreamCaster> CastingControl::NewCaster(uint32_t flags) {
    const SettingsRecord& s = Settings();
    std::string ownHost = DetectOwnAddress();
    auto caster = std::make_shared<StreamCaster>();
    if (flags & kCastLogging) caster->OpenLog(ProgramFolder() + "mp3cast.log");
    int frameSize = caster->SetupEncoder(s.castEncoder, s.castRate, 16, 2, s.castRate, 16, 2,
                                         s.castBitrate, s.castQuality);
    // Public from the start, to listeners and to the relay's login; a
    // directory registration below is a further step.
    caster->SetStationInfo((s.publicFlags & 1) != 0, FieldText(s.stationName, sizeof s.stationName),
                           FieldText(s.stationUrl, sizeof s.stationUrl),
                           FieldText(s.genre, sizeof s.genre));
    caster->SetNotices(FieldText(s.notice1, sizeof s.notice1),
                       FieldText(s.notice2, sizeof s.notice2));
    caster->SetMetadataInterval(s.metaInterval);
    caster->SetCastId(FieldText(s.castId, sizeof s.castId), (flags & kCastWebSupport) != 0,
                      ownHost);
    caster->SetHighPriority((flags & kCastHighPriority) != 0);
    caster->SetAdminPassword(FieldText(s.adminPassword, sizeof s.adminPassword));
    {
        std::lock_guard<std::mutex> g(m_textLock);
        caster->SetBindAddress(m_bindAddress);
    }
    if (frameSize == 0 || !caster->Start(s.serverPort & 0xFFFF, s.maxListeners) ||
        !caster->StartStream()) {
        caster->Shutdown();
        const std::string why =
            frameSize == 0 ? std::string("no MP3 encoder")
            : caster->IsRunning()
                ? std::string("the stream thread cannot run")
                : "port " + std::to_string(s.serverPort & 0xFFFF) + " cannot be opened";
        PrintFailure("Casting could not start: " + why + "\n");
        return nullptr;
    }
    if (flags & kCastToIcecast) {
        // The login goes on on the relay thread. A relay that cannot log in
        // is only lost; casting goes on, and the user learns why the Icecast
        // server gets nothing.
        const std::string server =
            FieldText(s.icecastHost, sizeof s.icecastHost) + ":" + std::to_string(s.icecastPort);
        caster->StartRelay(
            FieldText(s.icecastHost, sizeof s.icecastHost), s.icecastPort,
            FieldText(s.icecastMount, sizeof s.icecastMount),
            FieldText(s.icecastPassword, sizeof s.icecastPassword), [server](bool ok) {
                if (ok)
                    PrintStatus("Relay logged in to the Icecast server " + server + "\n");
                else
                    PrintFailure("Relay could not log in to the Icecast server " + server + "\n");
            });
    }
    if (s.publicFlags & 1) {
        DirectoryServer directory = LoadDirectoryServer();
        caster->SetDirectoryServer(directory.host, directory.port);
        caster->RegisterWithDirectory(!FieldText(s.ownAddress, sizeof s.ownAddress).empty(),
                                      caster->Port());
    }
    return caster;
}

bool CastingControl::Start() {
    const SettingsRecord& s = Settings();
    const uint32_t flags = s.castFlags;
    std::shared_ptr<StreamCaster> caster = m_caster.load();
    if (!caster) {
        // One start at a time. The caster is made with no lock held: making
        // it opens its port and starts its threads, while a stop waits for
        // the cast mutex.
        if (m_starting.exchange(true)) return false;
        InstallCastFeed();
        caster = NewCaster(flags);
        bool published = false;
        if (caster) {
            TimedLock<TimedMutex> lk(m_castMutex, 250);
            if (lk) {
                m_state.store(static_cast<int>(caster->Encoder()) + 1);
                m_fedCaster.store(caster.get());
                m_caster.store(caster);
                published = true;
            }
        }
        m_starting.store(false);
        if (!published) return false;  // an unpublished caster ends as it goes
    }
    if (flags & kCastWebSupport) InstallDefaultWebFolder(ProgramFolder());
    caster->SetWebRoot(ProgramFolder() + "www");
    caster->SetSendMetadata((flags & kCastSendMeta) != 0);
    caster->SetTitle(Title(), false);
    caster->UpdateLyrics(CurrentSoundList().GetLyrics());
    SetSoundThreadHighest((flags & kCastHighPriority) != 0);
    PrintStatus("Start Casting\n");
    return true;
}

bool CastingControl::Stop() {
    if (m_caster.load()) {
        std::shared_ptr<StreamCaster> caster;
        {
            TimedLock<TimedMutex> lk(m_castMutex, 250);
            if (!lk) return false;  // still casting
            Unfeed();
            caster = m_caster.exchange(nullptr);
            m_state.store(0);
        }
        if (caster) {
            // Out of the feed's reach now. The server and relay threads are
            // joined here, before the caster can be freed; a relay login in
            // progress is cancelled.
            caster->Shutdown();
            caster->CloseEncoder();
            std::shared_ptr<StreamCaster> older;
            {
                std::lock_guard<std::mutex> g(m_retiredLock);
                older = std::exchange(m_retired, std::move(caster));
            }
            older.reset();  // outside the lock: its destructor ends its sender
        }
        SetSoundThreadHighest(false);
    }
    PrintStatus("Stop Casting\n");
    return true;
}

void CastingControl::SetTitle(const std::string& text) {
    std::string kept;
    {
        std::lock_guard<std::mutex> g(m_textLock);
        m_title = CutUtf8(text, 255);
        kept = m_title;
    }
    if (std::shared_ptr<StreamCaster> caster = m_caster.load()) {
        caster->SetTitle(kept, false);
        caster->UpdateLyrics(CurrentSoundList().GetLyrics());
    }
}

std::string DetectOwnAddress() {
    const SettingsRecord& s = Settings();
    std::string own = FieldText(s.ownAddress, sizeof s.ownAddress);
    if (!own.empty()) return own;
    std::string found = "127.0.0.1";
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK))
                continue;
            char buf[INET_ADDRSTRLEN];
            auto* sin = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
            if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) {
                found = buf;
                break;
            }
        }
        freeifaddrs(list);
    }
    return found;
}

// The entry points other subsystems call.
bool StartCasting() { return CastingControl::Instance().Start(); }
bool StopCasting() { return CastingControl::Instance().Stop(); }
int GetCastingState() { return CastingControl::Instance().State(); }
std::shared_ptr<StreamCaster> CurrentCaster() { return CastingControl::Instance().Current(); }
void InstallCastFeed() { InstallCasterFeed(&CastingControl::Feed); }
void SetCastBindAddress(const std::string& address) {
    CastingControl::Instance().SetBindAddress(address);
}
void SetCastTitle(const std::string& text) { CastingControl::Instance().SetTitle(text); }

void GetCastStatus(int* bitrate, int* listeners, int* listenerCount, int* connections) {
    std::shared_ptr<StreamCaster> caster = CurrentCaster();
    if (caster) {
        int n = caster->CountListeners();
        if (bitrate) *bitrate = caster->Bitrate();
        if (listeners) *listeners = n;
        if (listenerCount) *listenerCount = caster->ListenerCount();
        if (connections) *connections = caster->GetConnectionCount();
    } else {
        if (bitrate) *bitrate = -1;
        if (connections) *connections = Settings().maxListeners;
    }
}

int TakeCastBytesSent() {
    std::shared_ptr<StreamCaster> caster = CurrentCaster();
    return caster ? caster->TakeBytesSent() : -1;
}

}  // namespace vorn
