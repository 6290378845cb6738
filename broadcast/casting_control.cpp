// SPDX-License-Identifier: MIT
#include "broadcast/casting_control.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <mutex>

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

namespace vorn {

namespace {

TimedMutex s_castMutex;
// The sound thread uses the raw pointer under the cast mutex; everyone else
// holds a shared copy, so a caster being stopped is never freed under them.
StreamCaster* s_fedCaster = nullptr;
std::atomic<std::shared_ptr<StreamCaster>> s_caster;
std::atomic<bool> s_stopping{false};
std::atomic<int> s_castingState{0};
std::mutex s_titleLock;
std::string s_title;
std::mutex s_bindLock;
std::string s_bindAddress = "0.0.0.0";

std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

void Print(const char* text) { TheHost().ConsolePrint(text, 0xFFFFFF); }

// A failure is printed like every status line and reported apart: the
// shell shows it where the user looks, also without the full screen.
void PrintFailure(const std::string& line) {
    Print(line.c_str());
    TheHost().ReportFailure(line);
}

void FeedCaster(const void* region, int bytes, int rate) {
    TimedLock<TimedMutex> lk(s_castMutex, 1);
    if (!lk || !s_fedCaster || s_stopping.load()) return;
    if (s_fedCaster->CountListeners() > 0) s_fedCaster->FeedPcm(region, bytes, rate);
}

}  // namespace

std::string DetectOwnAddress() {
    const SettingsRecord& s = Settings();
    std::string own = Field(s.ownAddress, sizeof s.ownAddress);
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

void InstallCastFeed() { InstallCasterFeed(&FeedCaster); }

void SetCastBindAddress(const std::string& address) {
    std::lock_guard<std::mutex> g(s_bindLock);
    s_bindAddress = address;
}

std::shared_ptr<StreamCaster> CurrentCaster() { return s_caster.load(); }

bool StartCasting() {
    const SettingsRecord& s = Settings();
    const uint32_t flags = s.castFlags;
    std::shared_ptr<StreamCaster> caster = s_caster.load();
    if (!caster) {
        TimedLock<TimedMutex> lk(s_castMutex, 0);
        if (!lk) return false;
        InstallCastFeed();
        std::string ownHost = DetectOwnAddress();
        caster = std::make_shared<StreamCaster>();
        if (flags & kCastLogging) caster->OpenLog(ProgramFolder() + "mp3cast.log");
        int frameSize = caster->SetupEncoder(s.castEncoder, s.castRate, 16, 2, s.castRate, 16, 2,
                                             s.castBitrate, s.castQuality);
        // Public from the start, to listeners and to the relay's login; a
        // directory registration below is a further step.
        caster->SetStationInfo((s.publicFlags & 1) != 0, Field(s.stationName, sizeof s.stationName),
                               Field(s.stationUrl, sizeof s.stationUrl),
                               Field(s.genre, sizeof s.genre));
        caster->SetNotices(Field(s.notice1, sizeof s.notice1), Field(s.notice2, sizeof s.notice2));
        caster->SetMetadataInterval(s.metaInterval);
        caster->SetCastId(Field(s.castId, sizeof s.castId), (flags & kCastWebSupport) != 0,
                          ownHost);
        caster->SetHighPriority((flags & kCastHighPriority) != 0);
        caster->SetAdminPassword(Field(s.adminPassword, sizeof s.adminPassword));
        {
            std::lock_guard<std::mutex> g(s_bindLock);
            caster->SetBindAddress(s_bindAddress);
        }
        if (frameSize == 0 || !caster->Start(s.serverPort & 0xFFFF, s.maxListeners)) {
            caster->Shutdown();
            const std::string why =
                frameSize == 0
                    ? std::string("no MP3 encoder")
                    : "port " + std::to_string(s.serverPort & 0xFFFF) + " cannot be opened";
            PrintFailure("Casting could not start: " + why + "\n");
            return false;
        }
        if (flags & kCastToIcecast) {
            // A relay that cannot log in now is only lost; casting goes on,
            // and the user learns why the Icecast server gets nothing.
            const std::string host = Field(s.icecastHost, sizeof s.icecastHost);
            if (!caster->RelayLogin(host, s.icecastPort,
                                    Field(s.icecastMount, sizeof s.icecastMount),
                                    Field(s.icecastPassword, sizeof s.icecastPassword))) {
                PrintFailure("Relay could not log in to the Icecast server " + host + ":" +
                             std::to_string(s.icecastPort) + "\n");
            }
        }
        if (s.publicFlags & 1) {
            DirectoryServer directory = LoadDirectoryServer();
            caster->SetDirectoryServer(directory.host, directory.port);
            caster->RegisterWithDirectory(!Field(s.ownAddress, sizeof s.ownAddress).empty(),
                                          caster->Port());
        }
        s_castingState.store(static_cast<int>(caster->Encoder()) + 1);
        s_fedCaster = caster.get();
        s_caster.store(caster);
    }
    if (flags & kCastWebSupport) InstallDefaultWebFolder(ProgramFolder());
    caster->SetWebRoot(ProgramFolder() + "www");
    caster->SetSendMetadata((flags & kCastSendMeta) != 0);
    caster->SetTitle(CastTitle(), false);
    caster->UpdateLyrics(CurrentSoundList().GetLyrics());
    s_stopping.store(false);
    SetSoundThreadHighest((flags & kCastHighPriority) != 0);
    Print("Start Casting\n");
    return true;
}

bool StopCasting() {
    if (s_caster.load()) {
        s_stopping.store(true);
        TimedLock<TimedMutex> lk(s_castMutex, 250);
        if (!lk) return false;
        std::shared_ptr<StreamCaster> caster = s_caster.exchange(nullptr);
        s_fedCaster = nullptr;
        s_castingState.store(0);
        if (caster) {
            // The server thread is joined here, before the caster can be freed.
            caster->Shutdown();
            caster->CloseEncoder();
        }
        s_stopping.store(false);
        SetSoundThreadHighest(false);
    }
    Print("Stop Casting\n");
    return true;
}

int GetCastingState() { return s_castingState.load(); }

void GetCastStatus(int* bitrate, int* listeners, int* listenerCount, int* connections) {
    std::shared_ptr<StreamCaster> caster = s_caster.load();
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
    std::shared_ptr<StreamCaster> caster = s_caster.load();
    return caster ? caster->TakeBytesSent() : -1;
}

void SetCastTitle(const std::string& text) {
    std::string kept;
    {
        std::lock_guard<std::mutex> g(s_titleLock);
        s_title = CutUtf8(text, 255);
        kept = s_title;
    }
    if (std::shared_ptr<StreamCaster> caster = s_caster.load()) {
        caster->SetTitle(kept, false);
        caster->UpdateLyrics(CurrentSoundList().GetLyrics());
    }
}

std::string CastTitle() {
    std::lock_guard<std::mutex> g(s_titleLock);
    return s_title;
}

}  // namespace vorn
