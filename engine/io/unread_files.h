// SPDX-License-Identifier: MIT
// Files the program loads and later saves whole (the settings, its own play
// lists, the history): one that is there but could not be read must never be
// replaced by what the program holds in its place (defaults, an empty list).
// A load that fails for any reason but "does not exist" notes the file; its
// save asks first and leaves a noted file as it is. A later load that reads
// the file takes the note back. Files are known by what their links name.
// Any thread (one short lock, taken around no other call).
#pragma once

#include <string>

namespace vorn {

// `path` is there but `why` kept it from being read. Logged.
void NoteUnreadFile(const std::string& path, const std::string& why);
// `path` was read whole, or is not there: a save may write it again.
void NoteFileRead(const std::string& path);
// False for a file noted unread: the save must leave it. The first refusal
// of each file is logged, naming `what` was not saved.
bool MaySaveOver(const std::string& path, const std::string& what);

}  // namespace vorn
