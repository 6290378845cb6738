// SPDX-License-Identifier: MIT
// The ID3 module: TagLib behind formats/id3_texts.h.
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "formats/id3_texts.h"

namespace {

// An ID3v2 tag is read up to this size (pictures included).
constexpr unsigned long kMostTagBytes = 64ul << 20;

// Zero bytes that may lead the tag, and how far past them it is looked for
// (behind a frame cut short, say).
constexpr long kMostLeadZeros = 16l << 20;
constexpr long kTagSearchBytes = 64l << 10;

bool IsId3v2Header(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return memcmp(p, "ID3", 3) == 0 && u[3] >= 2 && u[3] <= 4 && u[4] != 0xFF &&
           ((u[6] | u[7] | u[8] | u[9]) & 0x80) == 0;
}

// Where the ID3v2 tag of the file begins: past leading zero bytes, within
// the first bytes after them; -1 when there is none.
long FindId3v2(TagLib::IOStream& stream) {
    long at = 0;
    for (;;) {
        stream.seek(at);
        const TagLib::ByteVector block = stream.readBlock(64 << 10);
        unsigned int i = 0;
        while (i < block.size() && block[i] == 0) ++i;
        at += static_cast<long>(i);
        if (i < block.size() || block.isEmpty() || at > kMostLeadZeros) break;
    }
    stream.seek(at);
    const TagLib::ByteVector window = stream.readBlock(kTagSearchBytes + 9);
    for (unsigned int i = 0; i + 10 <= window.size(); ++i)
        if (window[i] == 'I' && IsId3v2Header(window.data() + i)) return at + static_cast<long>(i);
    return -1;
}

vorn::Id3Text Text(const char* id, const TagLib::String& s, bool latin1) {
    vorn::Id3Text t;
    t.id = id;
    t.latin1 = latin1;
    t.utf8 = s.to8Bit(true);
    if (latin1) t.stored = s.to8Bit(false);
    return t;
}

// The encoding byte comes from the file and may be outside the enumeration:
// compare its bits, never the enumeration value itself.
template <class Frame>
bool StoredAsLatin1(const Frame& frame) {
    const auto type = frame.textEncoding();
    std::underlying_type_t<TagLib::String::Type> bits;
    static_assert(sizeof bits == sizeof type);
    memcpy(&bits, &type, sizeof bits);
    return bits == TagLib::String::Latin1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool VornReadId3Texts(const char* path,
                                                                        vorn::Id3Texts* out) {
    // Read-only: a player never writes a song, and a song it may not write
    // still shows its tags.
    TagLib::FileStream stream(path, true);
    if (!stream.isOpen()) return false;
    // TagLib looks for an ID3v2 tag that does not open the file by scanning
    // every candidate frame of the file (minutes over megabytes of false
    // headers). It is given the places tags live instead: the ID3v2 tag
    // that opens the file, by its header's size, and the ID3v1 tag that ends it.
    TagLib::ByteVector view;
    const long tagAt = FindId3v2(stream);
    if (tagAt >= 0) {
        stream.seek(tagAt);
        const TagLib::ByteVector head = stream.readBlock(10);
        const auto b = [&head](int i) { return static_cast<unsigned char>(head[i]) & 0x7Fu; };
        unsigned long bytes = 10 + (b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9));
        if (head[3] == 4 && (static_cast<unsigned char>(head[5]) & 0x10)) bytes += 10;  // footer
        stream.seek(tagAt);
        view = stream.readBlock(std::min<unsigned long>(bytes, kMostTagBytes));
    }
    const long length = stream.length();
    if (length >= 128 && static_cast<unsigned long>(length) > view.size() + 128) {
        stream.seek(-128, TagLib::IOStream::End);
        const TagLib::ByteVector tail = stream.readBlock(128);
        if (tail.startsWith("TAG")) view.append(tail);
    }
    TagLib::ByteVectorStream bounded(view);
    TagLib::MPEG::File file(&bounded, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid()) return false;
    if (TagLib::ID3v1::Tag* v1 = file.ID3v1Tag(false); v1 && !v1->isEmpty()) {
        out->v1 = true;
        out->v1Fields = {Text("TIT2", v1->title(), true), Text("TPE1", v1->artist(), true),
                         Text("TALB", v1->album(), true), Text("COMM", v1->comment(), true)};
        out->v1Year = static_cast<int>(v1->year());
        out->v1Track = static_cast<int>(v1->track());
    }
    if (TagLib::ID3v2::Tag* v2 = file.ID3v2Tag(false); v2 && !v2->isEmpty()) {
        out->v2 = true;
        for (const TagLib::ID3v2::Frame* frame : v2->frameList()) {
            std::string id(frame->frameID().data(), frame->frameID().size());
            if (auto* t = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
                TagLib::StringList fields = t->fieldList();
                out->v2Frames.push_back(Text(id.c_str(),
                                             fields.isEmpty() ? TagLib::String() : fields.front(),
                                             StoredAsLatin1(*t)));
            } else if (auto* c = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame)) {
                out->v2Frames.push_back(Text(id.c_str(), c->text(), StoredAsLatin1(*c)));
            }
        }
    }
    return true;
}
static_assert(std::is_same_v<decltype(&VornReadId3Texts), vorn::ReadId3TextsFn>);
