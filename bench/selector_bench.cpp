// SPDX-License-Identifier: MIT
// The selector on a generated folder of 20,000 files: listing with a cold and
// a warm title cache (their ratio, from alternating rounds, printed at the
// end), and sorting in every mode.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/sound_format_registry.h"
#include "platform/files.h"
#include "platform/program_folder.h"
#include "selector/file_selector.h"
#include "selector/selector_sort.h"
#include "selector/title_cache.h"
#include "tests/kit/folder_tree.h"

namespace {

constexpr int kFiles = 20000;

bool Probe(const char* path, int, char* title) {
    const char* slash = std::strrchr(path, '/');
    std::snprintf(title, 256, "Title of %s", slash ? slash + 1 : path);
    return true;
}

struct Fixture {
    std::string home, folder;
    Fixture() {
        home = vorn::MakeTempFolder("vorn-bench");
        vorn::SetProgramFolder(home);
        folder = home + "/music";
        vorn::kit::MakeNumberedFiles(folder, kFiles / 2, "song", ".mp3", 100);
        vorn::kit::MakeNumberedFiles(folder, kFiles / 2, "tune", ".mod", 10);
        vorn::SoundFormatRegistry() = vorn::BuiltinFormatEntries();
        vorn::SoundFormatRegistry()[vorn::kFormatMp3].titleProbe = Probe;
        // The first listing of a new folder also fills the kernel's caches of
        // its entries: done here, so "cold" means a cold title cache for both
        // runs and not a first look at the disk for whichever runs first.
        vorn::FileSelector warmUp;
        warmUp.List(folder);
    }
    ~Fixture() { vorn::RemovePath(home); }
};

Fixture& F() {
    static Fixture f;
    return f;
}

// One title-reader pass writes the folder's cache; `s` has then listed it.
void FillTitleCache(vorn::FileSelector& s) {
    s.SetTitleReaderRest(0);
    s.StartTitleReader();
    s.List(F().folder);
    s.WaitTitleReaderIdle(600000);
    s.StopTitleReader();
}

void BM_ListColdTitleCache(benchmark::State& state) {
    Fixture& f = F();
    vorn::FileSelector s;
    for (auto _ : state) {
        state.PauseTiming();
        vorn::RemovePath(vorn::FolderTitleCachePath(f.folder));
        state.ResumeTiming();
        s.List(f.folder);
    }
    state.counters["rows"] = s.RowCount();
}
// Enough rounds of each that one slow round on a busy machine does not decide the ratio.
BENCHMARK(BM_ListColdTitleCache)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ListWarmTitleCache(benchmark::State& state) {
    Fixture& f = F();
    vorn::FileSelector s;
    FillTitleCache(s);
    for (auto _ : state) s.List(f.folder);
    state.counters["rows"] = s.RowCount();
}
BENCHMARK(BM_ListWarmTitleCache)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One title-reader pass over the folder (probe cost is the fake's), without
// the rest the reader takes between rows in the program.
void BM_TitleReaderPass(benchmark::State& state) {
    Fixture& f = F();
    vorn::FileSelector s;
    s.SetTitleReaderRest(0);
    s.StartTitleReader();
    for (auto _ : state) {
        state.PauseTiming();
        vorn::RemovePath(vorn::FolderTitleCachePath(f.folder));
        state.ResumeTiming();
        s.List(f.folder);
        s.WaitTitleReaderIdle(600000);
    }
    s.StopTitleReader();
}
BENCHMARK(BM_TitleReaderPass)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Sort(benchmark::State& state) {
    Fixture& f = F();
    vorn::FileSelector s;
    s.List(f.folder);
    std::vector<vorn::SelectorEntry> rows;
    {
        std::lock_guard<vorn::RecursiveTimedMutex> g(s.ListingLock());
        rows = s.Listing();
    }
    std::vector<int> order;
    for (auto _ : state) vorn::SortListing(rows, order, int(state.range(0)));
    state.SetLabel(vorn::SortModeLabel(int(state.range(0))));
}
BENCHMARK(BM_Sort)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Cold and warm listings in alternating rounds, so a change in the machine's
// load meets both alike; the medians' ratios are printed. "Warm" lists with
// the cache already read in an earlier listing, "warm, first" with the cache
// file new on disk (read and unpacked by that listing).
void PrintListingRatios() {
    Fixture& f = F();
    const std::string cache = vorn::FolderTitleCachePath(f.folder);
    const std::string away = cache + ".away";
    vorn::FileSelector s;
    FillTitleCache(s);
    const std::optional<std::string> bytes = vorn::ReadWholeFile(cache);
    if (!bytes) {
        std::printf("selector_bench: the title reader wrote no cache\n");
        return;
    }
    std::vector<double> cold, warm, first;
    auto timed = [&](std::vector<double>& into) {
        const double t0 = ThreadCpuMs();
        s.List(f.folder);
        into.push_back(ThreadCpuMs() - t0);
    };
    for (int round = 0; round < 21; ++round) {
        std::rename(cache.c_str(), away.c_str());
        timed(cold);
        std::rename(away.c_str(), cache.c_str());
        timed(warm);
        vorn::WriteFileAtomic(cache, *bytes);
        timed(first);
    }
    const double c = Median(cold), w = Median(warm), w1 = Median(first);
    std::printf(
        "listing medians of %zu alternating rounds (processor ms): cold %.1f, warm %.1f, "
        "warm first %.1f\n",
        cold.size(), c, w, w1);
    std::printf("warm listing / cold listing: %.3f (goal <= 1.0); warm first / cold: %.3f\n", w / c,
                w1 / c);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    PrintListingRatios();
    return 0;
}
