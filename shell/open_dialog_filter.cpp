// SPDX-License-Identifier: MIT
#include "shell/open_dialog_filter.h"

namespace vorn {
namespace {

struct FormatPatterns {
    int format;
    const char* group;
    const char* patterns;
};

// Name patterns per registry entry, in the order the dialog lists them; null
// where the registry keeps the list.
const FormatPatterns kPatterns[] = {
    {kFormatMp3, "Mp3", "*.mp3 *.mp2"},
    {kFormatOgg, "Mp3", "*.ogg"},
    {kFormatAacMp4, "Mp3", "*.m4a *.mp4 *.aac"},
    {kFormatMedia, "Media", "*.wma *.asf *.wmv *.avi *.mpg *.mpeg *.wav"},
    {kFormatModule, "Mod",
     "*.mod *.s3m *.xm *.it *.mtm *.med *.669 *.ult *.stm *.far *.amf *.ams *.dsm *.mdl *.okt "
     "*.dmf "
     "*.ptm *.dbm *.mt2 *.psm *.j2b *.umx mod.*"},
    {kFormatMidi, "Etc", nullptr},  // from kMidiExtensions
    {kFormatMdx, "Etc", "*.mdx *.mdc"},
    {kFormatSpc, "Etc", "*.spc *.sp?"},
    {kFormatGym, "Etc", "*.gym *.ssl"},
    {kFormatGameList, "Etc", "hoot*.xml"},
    {kFormatChipMusic, "Etc", "*.nsf *.kss *.hes *.gbs *.gbr *.ay"},
    {kFormatPsf, "Etc", "*.psf *.minipsf"},
    {kFormatPlayList, "Etc", "*.pls *.m3u"},
};

void Append(std::string& to, const std::string& patterns) {
    if (!to.empty()) to += ' ';
    to += patterns;
}

std::string PatternsOf(const FormatPatterns& p) {
    if (p.patterns) return p.patterns;
    std::string out;
    for (const char* e : kMidiExtensions) Append(out, std::string("*.") + e);
    return out;
}

}  // namespace

std::vector<DialogFilter> OpenDialogFilters(const std::vector<SoundFormatEntry>& registry) {
    auto playable = [&](int format) {
        return format >= 0 && format < static_cast<int>(registry.size()) &&
               registry[static_cast<size_t>(format)].create != nullptr;
    };
    std::vector<DialogFilter> filters{{"All Media", ""}};
    for (const FormatPatterns& p : kPatterns) {
        if (!playable(p.format)) continue;
        const std::string patterns = PatternsOf(p);
        Append(filters[0].patterns, patterns);
        DialogFilter* group = nullptr;
        for (DialogFilter& f : filters)
            if (f.name == p.group) group = &f;
        if (!group) group = &filters.emplace_back(DialogFilter{p.group, ""});
        Append(group->patterns, patterns);
    }
    return filters;
}

std::vector<std::string> OpenDialogFilterTexts(const std::vector<SoundFormatEntry>& registry) {
    std::vector<std::string> out;
    for (const DialogFilter& f : OpenDialogFilters(registry))
        out.push_back(f.name + " (" + f.patterns + ")");
    return out;
}

}  // namespace vorn
