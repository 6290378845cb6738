// SPDX-License-Identifier: MIT
// The ID3 module: TagLib behind formats/id3_texts.h.
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>

#include <cstring>
#include <type_traits>

#include "formats/id3_texts.h"

namespace {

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
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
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
