// SPDX-License-Identifier: MIT
#include "formats/stream_sound_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "engine/io/debug_log.h"
#include "engine/io/http_client.h"
#include "formats/adapter_test_util.h"
#include "formats/icy_stream.h"
#include "tests/kit/http_test_server.h"
#include "tests/kit/mp3_builder.h"
#include "tests/kit/stuck_peers.h"
#include "tests/kit/temp_home.h"

namespace vorn {
namespace {

using formats::test::Peak;
using formats::test::RenderFrames;

// --- the ICY pieces --------------------------------------------------------

TEST(StreamIcyParsing, StatusLines) {
    // Each row pairs a status line with the status ParseIcyStatusLine must return (-1 when the
    // line cannot be parsed, also when the number overflows) and whether IsAcceptedIcyStatus takes
    // it: only 200 from either protocol, and 302 only when it comes from HTTP.
    struct Case {
        const char* line;
        int status;
        bool accepted;
    } cases[] = {
        {"ICY 200 OK", 200, true},
        {"HTTP/1.0 200 OK", 200, true},
        {"HTTP/1.1 302 Found", 302, true},
        {"ICY 302 Found", 302, false},
        {"HTTP/1.1 301 Moved", 301, false},
        {"HTTP/1.1 404 Not Found", 404, false},
        {"ICY 401 Service Unavailable", 401, false},
        {"ICY", -1, false},
        {"HTTP/x.1 200", -1, false},
        {"SOURCE 200", -1, false},
        {"ICY 99999999999999999999", -1, false},
        {"", -1, false},
    };
    // Both functions are checked on every row; SCOPED_TRACE prints the line of a failing row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(formats::ParseIcyStatusLine(c.line), c.status);
        EXPECT_EQ(formats::IsAcceptedIcyStatus(c.line), c.accepted);
    }
}

// One IcyHeaders gathers the fields across all calls, while a Location value goes to the separate
// string, so the order of lines does not matter.
TEST(StreamIcyParsing, HeaderLines) {
    formats::IcyHeaders h;
    std::string location;
    using L = formats::IcyHeaderLine;
    // Header names match whatever their case: "ICY-NAME" still fills the name.
    EXPECT_EQ(ApplyIcyHeaderLine("ICY-NAME:Radio One", &h, &location), L::Field);
    EXPECT_EQ(ApplyIcyHeaderLine("icy-genre: jazz", &h, &location), L::Field);
    EXPECT_EQ(ApplyIcyHeaderLine("icy-url:http://radio.invalid/", &h, &location), L::Field);
    EXPECT_EQ(ApplyIcyHeaderLine("icy-notice1:<BR>hello", &h, &location), L::Field);
    EXPECT_EQ(ApplyIcyHeaderLine("icy-notice2:two", &h, &location), L::Field);
    // Only the leading number of a repeated "128,128" value is kept, as the bitrate check below
    // expects.
    EXPECT_EQ(ApplyIcyHeaderLine("icy-br:128,128", &h, &location), L::Field);
    EXPECT_EQ(ApplyIcyHeaderLine("icy-metaint:16000", &h, &location), L::Field);
    // Lines the adapter has no use for answer Other and leave the headers unchanged.
    EXPECT_EQ(ApplyIcyHeaderLine("Content-Type: audio/mpeg", &h, &location), L::Other);
    EXPECT_EQ(ApplyIcyHeaderLine("Location: http://next.invalid/x", &h, &location), L::Location);
    // The empty line that ends the response head answers End.
    EXPECT_EQ(ApplyIcyHeaderLine("", &h, &location), L::End);
    EXPECT_EQ(h.name, "Radio One");
    EXPECT_EQ(h.genre, " jazz");  // values start right after the colon
    EXPECT_EQ(h.url, "http://radio.invalid/");
    EXPECT_EQ(h.notice1, "<BR>hello");
    EXPECT_EQ(h.notice2, "two");
    EXPECT_EQ(h.bitrate, 128);
    EXPECT_EQ(h.metaInterval, 16000);
    // An accepted interval leaves the bad flag clear; the rows below show when it is set.
    EXPECT_FALSE(h.metaIntervalBad);
    EXPECT_EQ(location, "http://next.invalid/x");

    // The interval is taken only from 0 to 1 MB; a genre keeps 63 bytes.
    struct Case {
        const char* line;
        int interval;
        bool bad;
    } intervals[] = {
        {"icy-metaint:0", 0, false},
        {"icy-metaint:1", 1, false},
        {"icy-metaint:1048576", 1 << 20, false},
        {"icy-metaint:1048577", 0, true},
        {"icy-metaint:2147483648", 0, true},
        {"icy-metaint:-5", 0, true},
        {"icy-metaint:many", 0, false},
    };
    for (const Case& c : intervals) {
        // A fresh IcyHeaders for each row, so no earlier row's interval or flag can carry over.
        formats::IcyHeaders one;
        ApplyIcyHeaderLine(c.line, &one, &location);
        EXPECT_EQ(one.metaInterval, c.interval) << c.line;
        EXPECT_EQ(one.metaIntervalBad, c.bad) << c.line;
    }
    formats::IcyHeaders g;
    // 100 genre bytes come back as 63, the limit stated above.
    ApplyIcyHeaderLine(("icy-genre:" + std::string(100, 'g')).c_str(), &g, &location);
    EXPECT_EQ(g.genre.size(), 63u);
}

TEST(StreamIcyParsing, MetadataText) {
    // A listeners value of -1 means the text has no Connect field, so hasListeners must be false.
    struct Case {
        std::string text;
        bool hasTitle;
        std::string title;
        int listeners;  // -1: none
    } cases[] = {
        {"StreamTitle='Artist - Song';StreamUrl='';", true, "Artist - Song", -1},
        {"StreamTitle='It's a song';", true, "It's a song", -1},
        {"StreamTitle='';", true, "", -1},
        {"StreamTitle='no end", false, "", -1},
        {"StreamTitle='x';Connect='12';", true, "x", 12},
        {"Connect='3'", false, "", 3},
        {"StreamUrl='x';", false, "", -1},
        // A title that runs past the first 127 bytes has no closing quote there.
        {"StreamTitle='" + std::string(120, 'a') + "';", false, "", -1},
        {std::string("StreamTitle='a\0b';", 18), false, "", -1},
    };
    // The rows show that a title ends at the quote followed by a semicolon, not at the first
    // quote, and that a title without that ending, or with a NUL inside, counts as no title.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        formats::IcyMetadata m = formats::ParseIcyMetadataText(c.text);
        EXPECT_EQ(m.hasTitle, c.hasTitle);
        EXPECT_EQ(m.title, c.title);
        EXPECT_EQ(m.hasListeners, c.listeners >= 0);
        // The listener count is compared only where a row expects one.
        if (c.listeners >= 0) {
            EXPECT_EQ(m.listeners, c.listeners);
        }
    }
    // Titles arrive as UTF-8 whatever the station sent: UTF-8 stays, CP932
    // (Japanese stations) is converted, and a text that is not clean CP932
    // either is Latin-1/Windows-1252 (many older stations).
    struct Coded {
        // Each row is the raw bytes a station sends and the UTF-8 the parser must produce from
        // them.
        std::string sent, shown;
    } coded[] = {
        {"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
        {"\x83\x65\x83\x58\x83\x67", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"},
        {"Caf\xE9 del Mar", "Caf\xC3\xA9 del Mar"},
        {"Die \xC4rzte", "Die \xC3\x84rzte"},
        {"Beyonc\xE9 \x96 Halo \x80", "Beyonc\xC3\xA9 \xE2\x80\x93 Halo \xE2\x82\xAC"},
        {"M\xF6tley Cr\xFC"
         "e",
         "M\xC3\xB6tley Cr\xC3\xBC"
         "e"},
    };
    // Every row goes through both the StreamTitle parser and the icy-name header, so the two paths
    // must convert text the same way.
    for (const Coded& c : coded) {
        SCOPED_TRACE(c.sent);
        EXPECT_EQ(formats::ParseIcyMetadataText("StreamTitle='" + c.sent + "';").title, c.shown);
        formats::IcyHeaders h;
        std::string location;
        formats::ApplyIcyHeaderLine(("icy-name:" + c.sent).c_str(), &h, &location);
        EXPECT_EQ(h.name, c.shown);
    }
}

// One metadata block: the length byte and the text padded to 16-byte units.
std::string MetaBlock(const std::string& text) {
    // Rounds up to whole units: the 38-byte titles used below give (38 + 15) / 16 = 3 units, a
    // block of 1 + 48 bytes.
    size_t units = (text.size() + 15) / 16;
    // The first byte counts 16-byte units, not bytes, so one byte describes up to 255 x 16 = 4080
    // bytes of text.
    std::string block(1, static_cast<char>(units));
    block += text;
    // Pads the text with NULs to fill its last unit.
    block.resize(1 + units * 16, '\0');
    return block;
}

// The body a server sends: `interval` audio bytes, then the block that
// `meta` gives for that point (index from 0), and so on.
std::string Weave(const std::string& audio, int interval,
                  const std::function<std::string(int)>& meta) {
    // An interval of 0 or less means the body carries no metadata, so it is the audio unchanged.
    if (interval <= 0) return audio;
    std::string out;
    // Steps through the audio one interval at a time; i is the index of the block that follows
    // each step.
    for (size_t at = 0, i = 0; at < audio.size(); at += static_cast<size_t>(interval), ++i) {
        out += audio.substr(at, static_cast<size_t>(interval));
        // A block follows only a complete interval: 5000 audio bytes at 300 give 16 full intervals
        // (4800 bytes) with a block each, and the last 200 bytes get none.
        if (at + static_cast<size_t>(interval) <= audio.size()) out += meta(static_cast<int>(i));
    }
    return out;
}

TEST(StreamIcyParsing, DemuxSkipsEveryBlockLengthInAnyPieces) {
    std::string audio;
    // The bytes follow i * 7, so audio moved, lost or mixed with metadata shows up in the
    // comparison.
    for (int i = 0; i < 5000; ++i) audio += static_cast<char>(i * 7);
    // Lengths 0, 1, 8, 127, 128 and 255 (the last ones 2048 and 4080 bytes).
    const int lengths[] = {0, 1, 8, 127, 128, 255};
    // Builds a block of lengths[i % 6] units and cuts the title to fit, so one unit holds only its
    // first 16 bytes and length 0 is the bare length byte.
    auto meta = [&](int i) {
        int units = lengths[i % 6];
        std::string text = "StreamTitle='block " + std::to_string(i) + "';";
        std::string block(1, static_cast<char>(units));
        block += text.substr(0, static_cast<size_t>(units) * 16);
        block.resize(1 + static_cast<size_t>(units) * 16, '\0');
        return block;
    };
    // 5000 audio bytes at an interval of 300, so 16 blocks, the 300 bytes of audio between them.
    const std::string body = Weave(audio, 300, meta);
    // The source hands out at most `piece` bytes per call: 1 splits the length byte, the text and
    // the audio at every point, 7 at uneven points, and 4096 gives them nearly whole.
    for (int piece : {1, 7, 4096}) {
        SCOPED_TRACE(piece);
        formats::IcyDemux demux;
        demux.Reset(300);
        size_t pos = 0;
        // The source answers -1 once the body is used up, which the demux passes on as the end.
        auto source = [&](void* dst, int n) -> int {
            if (pos >= body.size()) return -1;
            size_t take =
                std::min({static_cast<size_t>(n), static_cast<size_t>(piece), body.size() - pos});
            memcpy(dst, body.data() + pos, take);
            pos += take;
            return static_cast<int>(take);
        };
        std::string got;
        std::vector<std::string> titles;
        std::vector<int> sizes;
        uint8_t buf[1000];
        // The guard ends the loop if the demux never reports the end.
        for (int guard = 0; guard < 100000; ++guard) {
            int r = demux.ReadAudio(source, buf, static_cast<int>(sizeof buf));
            std::string_view text;
            int size = 0;
            // A block is collected after each read, before the end check, so a block completed by
            // the last read is not lost; its size is the text length, units times 16.
            if (demux.TakeBlock(&text, &size)) {
                sizes.push_back(size);
                titles.push_back(formats::ParseIcyMetadataText(text).title);
            }
            if (r < 0) break;
            got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(r));
            // The demux never counts more than one interval of audio before the next block.
            EXPECT_LE(demux.AudioBeforeMetadata(), 300);
        }
        EXPECT_EQ(got, audio);
        // Blocks of length 0 are no blocks; 16 units hold the whole title.
        std::vector<int> wantSizes;
        // Only the first 16 blocks exist; those with i % 6 == 0 (i = 0, 6, 12) have length 0 and
        // give nothing, so the sizes run 16, 128, 2032, 2048, 4080, then repeat.
        for (int i = 0; i < 16; ++i)
            if (lengths[i % 6] > 0) wantSizes.push_back(16 * lengths[i % 6]);
        EXPECT_EQ(sizes, wantSizes);
        ASSERT_GE(titles.size(), 3u);
        EXPECT_EQ(titles[0], "");  // 16 bytes end inside the title's quotes
        // titles[1] comes from block 2, as block 0 had length 0; its 128 bytes hold the whole
        // title.
        EXPECT_EQ(titles[1], "block 2");
        EXPECT_EQ(titles[2], "block 3");
    }
}

TEST(StreamIcyParsing, FirstFrameSearch) {
    kit::Mp3Spec spec;
    spec.seconds = 1.0;
    spec.kbps = 64;
    const std::string frames64 = kit::MakeMp3(spec);
    // Seven bytes that are no frame come first, so the search must skip them; 7 is the offset it
    // must then report.
    const std::string data = std::string("\x00\xFF\xF0junk", 7) + frames64;
    auto bytes = reinterpret_cast<const uint8_t*>(data.data());
    formats::Mp3Header h;

    int announced = 64;
    // The returned value is the offset of the accepted frame; announced stays positive when the
    // frame's bit rate agrees with it.
    EXPECT_EQ(formats::FindIcyFirstFrame(bytes, 4096, &announced, &h), 7);
    EXPECT_EQ(announced, 64);
    EXPECT_EQ(h.bitrateKbps, 64);
    EXPECT_EQ(h.sampleRate, 44100);

    // Announced 128, the frames say 64: the second pass takes the last
    // rejected frame and says so by the sign.
    announced = 128;
    // The fallback frame may be any rejected one from the first real frame on, hence only a lower
    // bound on its offset.
    int at = formats::FindIcyFirstFrame(bytes, 4096, &announced, &h);
    EXPECT_GE(at, 7);
    EXPECT_EQ(announced, -128);
    EXPECT_EQ(h.bitrateKbps, 64);

    // Lone headers: 128 kbit/s and more below 44100 Hz is not believed.
    struct Case {
        const char* header;
        int at;
    } lone[] = {
        {"\xFF\xF3\xC0\x44", -1},  // MPEG-2, 22050 Hz, 128 kbit/s
        {"\xFF\xF3\xB0\x44", 0},   // MPEG-2, 22050 Hz, 112 kbit/s
        {"\xFF\xFB\x90\x44", 0},   // MPEG-1, 44100 Hz, 128 kbit/s
        {"\xFF\xFD\x90\x44", -1},  // Layer II
    };
    // Each header stands alone, followed by 600 zero bytes; announced 0 gives no bit rate to
    // compare with, and -1 means refused.
    for (const Case& c : lone) {
        std::string bytes = std::string(c.header, 4) + std::string(600, '\0');
        announced = 0;
        EXPECT_EQ(formats::FindIcyFirstFrame(reinterpret_cast<const uint8_t*>(bytes.data()),
                                             static_cast<int>(bytes.size()), &announced, &h),
                  c.at)
            << c.header;
    }

    // A buffer of nothing but 0xFF bytes yields no frame.
    const std::string text(4096, '\xFF');
    announced = 0;
    EXPECT_EQ(formats::FindIcyFirstFrame(reinterpret_cast<const uint8_t*>(text.data()), 4096,
                                         &announced, &h),
              -1);
}

// --- the adapter against loopback servers ----------------------------------

class StreamTest : public ::testing::Test {
protected:
    // Logs to a file in the temporary home so the tests can search its lines, and shortens the
    // read and buffer waits so stalls end within a test; the old timeouts are kept in saved.
    void SetUp() override {
        logPath = home.file("dbg.log");
        GlobalLog().Open(logPath.c_str(), false);
        saved = GetHttpTimeouts();
        HttpTimeouts t = saved;
        t.readMs = 1500;
        t.waitBufferedMs = 3000;
        SetHttpTimeouts(t);
    }
    // Puts the timeouts back before the next test and turns the log off.
    void TearDown() override {
        SetHttpTimeouts(saved);
        GlobalLog().Open(DebugLog::OffMarker(), false);
    }
    // Reads the whole log file anew on each call, so it includes every line written so far.
    std::string Log() {
        std::ifstream f(logPath);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // A 200 status line and four station fields; `extra` must end in its own CRLF, and the final
    // CRLF ends the head.
    static std::string IcyHead(const std::string& extra) {
        return "ICY 200 OK\r\nicy-name:Test "
               "Radio\r\nicy-genre:Test\r\nicy-url:http://radio.invalid/"
               "\r\nicy-br:128\r\n" +
               extra + "\r\n";
    }
    static std::string Mp3(int rate, int channels, double seconds, double hz, int kbps) {
        kit::Mp3Spec s;
        s.rate = rate;
        s.channels = channels;
        s.seconds = seconds;
        s.frequency = hz;
        s.kbps = kbps;
        return kit::MakeMp3(s);
    }
    // Answers null when the open fails, which the refusal checks depend on.
    std::unique_ptr<StreamSoundFile> Open(const std::string& path) {
        return formats::test::OpenSource<StreamSoundFile>(path);
    }

    kit::TempHome home;
    std::string logPath;
    HttpTimeouts saved;
    kit::HttpTestServer server;
};

// Titles arrive through the metadata blocks whatever the interval, also one
// shorter than the first read of the frame search.
TEST_F(StreamTest, PlaysAndFollowsTheTitleAtEveryInterval) {
    // At 128 kbit/s, 16000 bytes per second, so 48000 bytes of audio.
    const std::string audio = Mp3(44100, 2, 3.0, 440, 128);
    for (int interval : {100, 8192, 16000}) {
        SCOPED_TRACE(interval);
        // The second title comes after about one and a half seconds of audio.
        const int second = 24000 / interval;
        // Every other block is a lone zero length byte, which carries no text.
        auto meta = [&](int i) {
            if (i == 0) return MetaBlock("StreamTitle='First song';StreamUrl='';");
            if (i == second) return MetaBlock("StreamTitle='Second song';Connect='7';");
            return std::string(1, '\0');
        };
        const std::string head = IcyHead("icy-metaint:" + std::to_string(interval) + "\r\n");
        server.Serve("/live", kit::HttpScript().Send(head + Weave(audio, interval, meta)));
        auto src = Open(server.Url("/live"));
        ASSERT_TRUE(src);
        int rate = 0, bits = 0, channels = 0;
        ASSERT_TRUE(src->GetFormat(rate, bits, channels));
        EXPECT_EQ(rate, 44100);
        SoundInfo info{};
        ASSERT_TRUE(src->GetInfo(&info));
        EXPECT_STREQ(info.format, "SHOUTcast");
        EXPECT_STREQ(info.title, "Test Radio");
        EXPECT_EQ(info.lengthMs, -1);
        // The adapter answers 1 to kCanOverlap.
        EXPECT_EQ(src->Control(kCanOverlap, 0, 0), 1);

        std::vector<std::string> titles;
        formats::test::Rendered all;
        // 200 renders of 4410 frames is 20 seconds, far beyond the 3-second stream, so the loop
        // ends on the stream's end.
        for (int i = 0; i < 200; ++i) {
            auto r = RenderFrames(*src, 4410);
            all.pcm.insert(all.pcm.end(), r.pcm.begin(), r.pcm.end());
            std::string t = src->Station().title;
            // Only changes of title are recorded.
            if (titles.empty() || titles.back() != t) titles.push_back(t);
            if (r.ended) break;
        }
        std::vector<std::string> want{"First song", "Second song"};
        // The title may still be empty in the first renders, before the first block is parsed, so
        // a leading empty entry is dropped.
        if (titles.front().empty()) titles.erase(titles.begin());
        EXPECT_EQ(titles, want);
        EXPECT_EQ(src->Station().listeners, 7);
        // The glyph holds the listener count's digit '7' in its low byte; compare the '-' shown
        // before any count arrives.
        EXPECT_EQ(src->Control(kStatusGlyph, 0, 0), static_cast<int>(0xD0C04000u | '7'));
        // Both titles are 38 bytes, which round up to 3 units, 48 bytes.
        EXPECT_EQ(src->Station().metadataBytes, 48);
        EXPECT_EQ(src->Station().headers.metaInterval, interval);
        // Peak's measure of the first second must stay at the tone's 440 within 5.
        EXPECT_NEAR(Peak(all.pcm, 0, 44100), 440, 5);
        // The whole stream came out (the encoder pads a frame or two).
        EXPECT_NEAR(static_cast<double>(all.frames()), 3.0 * 44100, 3000);
        // Once ended, a render returns 0.
        EXPECT_EQ(src->Render(all.pcm.data(), 400), 0);
        src->Close();
    }
    EXPECT_NE(Log().find("streaming ok!\n"), std::string::npos);
    EXPECT_NE(Log().find("stream closed\n"), std::string::npos);
}

TEST_F(StreamTest, ResamplesEveryRateToTheOutputRate) {
    struct Case {
        int rate, channels, kbps;
        double hz;
        int announced;
        std::string bitrateText;  // as the panel shows it
    } cases[] = {
        {22050, 1, 32, 700, 32, "32"},
        {48000, 2, 128, 1000, 128, "128"},
        {32000, 2, 96, 500, 96, "96"},
        // Announced 128, the frames say 64: still plays.
        {44100, 2, 64, 440, 128, "64(128)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const double seconds = 2.0;
        // No icy-metaint, so the body is plain MP3.
        std::string head = "ICY 200 OK\r\nicy-br:" + std::to_string(c.announced) + "\r\n\r\n";
        server.Serve("/r",
                     kit::HttpScript().Send(head + Mp3(c.rate, c.channels, seconds, c.hz, c.kbps)));
        auto src = Open(server.Url("/r"));
        ASSERT_TRUE(src);
        StreamStation s = src->Station();
        EXPECT_EQ(s.header.sampleRate, c.rate);
        EXPECT_EQ(s.header.channels, c.channels);
        // Formats the bit rate as the panel does: a positive value stands alone, while a negative
        // one means the fallback, shown as the frames' rate with the announced one in brackets,
        // e.g. 64 and -128 give "64(128)".
        std::string shown = s.announcedKbps > 0 ? std::to_string(s.announcedKbps)
                                                : std::to_string(s.header.bitrateKbps) + "(" +
                                                      std::to_string(-s.announcedKbps) + ")";
        EXPECT_EQ(shown, c.bitrateText);
        // Up to 4 seconds of output is requested from a 2-second stream, so the render must reach
        // the end.
        auto r = RenderFrames(*src, 44100 * 4);
        EXPECT_TRUE(r.ended);
        // Not ended early, nor stretched: everything from the accepted frame
        // on, give or take the encoder's delay and padding (three frames).
        const double skipped = s.headerPos / (c.kbps * 125.0);
        // One MPEG frame in output frames: 1152 samples at 48000 Hz come to 1152 * 44100 / 48000 =
        // 1058.4.
        const double frameOut = s.header.samplesPerFrame * 44100.0 / c.rate;
        EXPECT_NEAR(static_cast<double>(r.frames()), (seconds - skipped) * 44100, 3 * frameOut);
        EXPECT_NEAR(Peak(r.pcm, 0, 44100), c.hz, 6);
        // A mono stream is copied to both output channels.
        if (c.channels == 1) {
            EXPECT_TRUE(kit::ChannelsEqual(r.pcm));
        }
    }
}

TEST_F(StreamTest, RedirectsAndRefusals) {
    const std::string body = IcyHead("") + Mp3(44100, 2, 2.0, 440, 128);
    // The relative Location "/live" is followed on the same server.
    server.Serve("/moved", kit::HttpScript().Send("HTTP/1.0 302 Found\r\nLocation: /live\r\n\r\n"));
    server.Serve("/live", kit::HttpScript().Send(body));
    server.Serve("/missing", kit::HttpScript::Response("404", "", "not here"));
    server.Serve("/loop", kit::HttpScript().Send("HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n"));
    server.Serve("/perm", kit::HttpScript().Send("HTTP/1.1 301 Moved\r\nLocation: /perm\r\n\r\n"));
    server.Serve("/https", kit::HttpScript().Send(
                               "HTTP/1.0 302 Found\r\nLocation: https://x.invalid/\r\n\r\n"));
    server.Serve("/text", kit::HttpScript().Send(IcyHead("") + std::string(8192, 'x')));

    auto src = Open(server.Url("/moved"));
    ASSERT_TRUE(src);
    // The station keeps the URL reached after the redirect.
    EXPECT_EQ(src->Station().url, server.Url("/live"));
    EXPECT_NEAR(Peak(RenderFrames(*src, 22050).pcm, 0, 44100), 440, 5);
    src->Close();
    // The followed location is written to the log.
    EXPECT_NE(Log().find("location:/live\n"), std::string::npos);

    // Each of these must be refused: a 404, a 302 to itself, a 301, a redirect to https, and a
    // body with no MP3 frame.
    for (const char* path : {"/missing", "/loop", "/perm", "/https", "/text"}) {
        SCOPED_TRACE(path);
        size_t before = server.RequestCount();
        EXPECT_FALSE(Open(server.Url(path)));
        // A redirect loop ends after five follow-ups.
        EXPECT_LE(server.RequestCount() - before, 6u);
    }
    // Only http URLs are taken.
    EXPECT_FALSE(Open("ftp://127.0.0.1/x"));
    // Must fail to connect, which writes "connect error" to the log.
    EXPECT_FALSE(Open("http://127.0.0.1:1/nothing"));
    const std::string log = Log();
    EXPECT_NE(log.find("connect error\n"), std::string::npos);
    EXPECT_NE(log.find("streaming failed\n"), std::string::npos);
}

// Hostile peers: each ends in a refused open or in silence and then the end,
// with a line in the log, and never stops the render from returning.
TEST_F(StreamTest, HostileServers) {
    const std::string audio = Mp3(44100, 2, 3.0, 440, 128);
    const int interval = 4000;
    // The third block claims 255 x 16 bytes, then the server closes early.
    const std::string shortBlock = IcyHead("icy-metaint:4000\r\n") + audio.substr(0, interval) +
                                   MetaBlock("StreamTitle='One';") +
                                   audio.substr(interval, interval) + std::string(1, '\0') +
                                   audio.substr(2 * interval, interval) + "\xFF" +
                                   "StreamTitle='Two';" + std::string(100, '\0');

    // opens says whether Open must succeed; logLine is the text that must then appear in the log.
    struct Case {
        const char* name;
        kit::HttpScript script;
        bool opens;
        const char* logLine;
    } cases[] = {
        {"endless headers", kit::HttpScript().Send("ICY 200 OK\r\n").Repeat("x-junk: 1\r\n"), false,
         "too many header lines\n"},
        {"metaint 2^31", kit::HttpScript().Send(IcyHead("icy-metaint:2147483648\r\n") + audio),
         false, "icy-metaint out of range\n"},
        {"stall after the headers", kit::HttpScript().Send(IcyHead("")).HoldOpen(), false,
         "streaming failed\n"},
        {"non-MP3 body", kit::HttpScript().Send(IcyHead("") + std::string(20000, '\x5A')), false,
         "streaming failed\n"},
        {"no status line", kit::HttpScript().Send("hello\r\n\r\n" + audio), false,
         "streaming failed\n"},
        {"metaint 0", kit::HttpScript().Send(IcyHead("icy-metaint:0\r\n") + audio), true,
         "stream closed\n"},
        {"short metadata block", kit::HttpScript().Send(shortBlock), true, "stream closed\n"},
        {"stall in the middle", kit::HttpScript().Send(IcyHead("") + audio).HoldOpen(), true,
         "stream stalled\n"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is opened again before each case, so each case writes its own lines.
        GlobalLog().Open(logPath.c_str(), false);
        server.Serve("/h", c.script);
        auto src = Open(server.Url("/h"));
        ASSERT_EQ(src != nullptr, c.opens);
        if (src) {
            // Asks for 30 seconds, far more than 3 seconds of audio plus 4 of silence, so the end
            // must come from the adapter.
            auto r = RenderFrames(*src, 44100 * 30);
            EXPECT_TRUE(r.ended);
            // At most the audio and four seconds of silence.
            EXPECT_LE(r.frames(), 3 * 44100 + 4 * 44100 + 8192u);
            // With icy-metaint 0 the body plays as plain audio.
            if (std::string(c.name) == "metaint 0") {
                EXPECT_NEAR(Peak(r.pcm, 0, 44100), 440, 5);
            }
            // The title stays "One": the second block is empty and the third never completes
            // before the server closes.
            if (std::string(c.name) == "short metadata block") {
                EXPECT_EQ(src->Station().title, "One");
            }
            if (std::string(c.name) == "stall in the middle") {
                // The audio, then silence up to the budget.
                EXPECT_GE(r.frames(), 3 * 44100 + 4 * 44100 - 8192u);
                std::vector<int16_t> tail(r.pcm.end() - 2 * 44100, r.pcm.end());
                EXPECT_TRUE(kit::IsSilent(tail));
            }
            src->Close();
        }
        EXPECT_NE(Log().find(c.logLine), std::string::npos) << Log();
    }
}

TEST_F(StreamTest, SeekToStartReconnectsAndReplacedDisconnects) {
    const std::string audio = Mp3(44100, 2, 3.0, 440, 128);
    server.Serve("/live", kit::HttpScript().Send(
                              IcyHead("icy-metaint:8192\r\n") +
                              Weave(audio, 8192, [](int) { return std::string(1, '\0'); })));
    auto src = Open(server.Url("/live"));
    ASSERT_TRUE(src);
    // Before any Connect field the glyph shows '-'; with a first argument of 1 it answers 0.
    EXPECT_EQ(src->Control(kStatusGlyph, 0, 0), static_cast<int>(0xD0C04000u | '-'));
    EXPECT_EQ(src->Control(kStatusGlyph, 1, 0), 0);
    RenderFrames(*src, 44100);
    // One second rendered gives 1000 ms of both position and elapsed time.
    EXPECT_EQ(src->Control(kGetPosition, 0, 0), 1000);
    EXPECT_EQ(src->Control(kGetElapsed, 0, 0), 1000);

    // Anywhere but the start: nothing happens.
    EXPECT_EQ(src->Control(kSeek, 1500, 0), 0);
    EXPECT_FALSE(src->IsReconnecting());
    EXPECT_EQ(server.RequestCount(), 1u);

    // The reconnect runs apart from the caller; renders meanwhile are whole.
    EXPECT_EQ(src->Control(kSeek, 0, 0), 0);
    std::vector<int16_t> block(2 * 1024);
    // While the worker reconnects, every render returns its full 4096 bytes of silence without
    // waiting.
    while (src->IsReconnecting()) {
        EXPECT_EQ(src->Render(block.data(), 4096), 4096);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Joins the worker so the checks below see the new connection.
    src->WaitReconnect();
    EXPECT_EQ(server.RequestCount(), 2u);
    ASSERT_TRUE(src->IsConnected());
    auto r = RenderFrames(*src, 44100);
    EXPECT_FALSE(r.ended);
    EXPECT_NEAR(Peak(r.pcm, 0, 44100), 440, 5);
    // Elapsed is 1000 again after one more second, so it counts from the new connection.
    EXPECT_EQ(src->Control(kGetElapsed, 0, 0), 1000);

    // Replaced by the next song: the connection goes, renders end.
    EXPECT_EQ(src->Control(kReplaced, 0, 0), 0);
    EXPECT_FALSE(src->IsConnected());
    EXPECT_EQ(src->Render(block.data(), 4096), 0);
    // A seek after that does not come back to life.
    EXPECT_EQ(src->Control(kSeek, 0, 0), 0);
    EXPECT_FALSE(src->IsReconnecting());
}

// Closing while a reconnect waits on a silent server ends at once.
TEST_F(StreamTest, CloseCancelsAReconnectOnASilentServer) {
    const std::string audio = Mp3(44100, 2, 2.0, 440, 128);
    server.Serve("/live", kit::HttpScript().Send(IcyHead("") + audio));
    // A path of "*" answers with a script that holds the connection open.
    server.Serve("*", kit::HttpScript().HoldOpen());
    auto src = Open(server.Url("/live"));
    ASSERT_TRUE(src);
    // Replaces /live so the reconnect reaches a server that accepts and then sends nothing.
    server.Serve("/live", kit::HttpScript().HoldOpen());
    src->Control(kSeek, 0, 0);
    EXPECT_TRUE(src->IsReconnecting());
    std::vector<int16_t> block(2 * 512);
    // A render during the hanging reconnect still returns the whole block.
    EXPECT_EQ(src->Render(block.data(), 2048), 2048);
    // Close must cancel the reconnect and join its worker, leaving it neither reconnecting nor
    // connected.
    src->Close();
    EXPECT_FALSE(src->IsReconnecting());
    EXPECT_FALSE(src->IsConnected());
}

// Closing while a reconnect is inside its connect (to a station whose port
// no longer answers) cancels the connect instead of waiting out its time-out.
TEST_F(StreamTest, CloseCancelsAReconnectInsideItsConnect) {
    // A 20-second connect timeout, so a Close that waited it out would fail the 5-second bound
    // below.
    HttpTimeouts t = GetHttpTimeouts();
    t.connectMs = 20000;
    SetHttpTimeouts(t);
    auto station = std::make_unique<kit::HttpTestServer>();
    station->Serve("/live", kit::HttpScript().Send(IcyHead("") + Mp3(44100, 2, 2.0, 440, 128)));
    const int port = station->port();
    auto src = Open(station->Url("/live"));
    ASSERT_TRUE(src);
    // Destroying the station frees its port, which HangingPort then makes unresponsive; the test
    // is skipped where that cannot be done.
    station.reset();
    kit::HangingPort hanging(port);
    if (hanging.port() == 0) GTEST_SKIP() << "the station's port cannot be made to hang";
    src->Control(kSeek, 0, 0);
    EXPECT_TRUE(src->IsReconnecting());
    // Gives the worker time to get inside its connect before Close.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the connect
    EXPECT_TRUE(src->IsReconnecting());
    const auto from = std::chrono::steady_clock::now();
    src->Close();
    // Far below the connect's time-out, generous for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::milliseconds(5000));
    EXPECT_FALSE(src->IsReconnecting());
    EXPECT_FALSE(src->IsConnected());
}

}  // namespace
}  // namespace vorn
