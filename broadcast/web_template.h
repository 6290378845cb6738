// SPDX-License-Identifier: MIT
// Status templates of the caster's web pages: "$NAME" and "${NAME}" in a page
// are replaced by the text of a status variable, HTML-escaped, so that a title
// or a chat message from outside shows as text and never becomes markup.
// Pure functions over bytes, kept apart so they can be fuzzed.
#pragma once

#include <map>
#include <string>

namespace vorn {

using StatusVariables = std::map<std::string, std::string>;

// '<', '>', '&', '"' and '\'' as character references.
std::string EscapeHtml(const std::string& text);

// The page with every variable replaced:
// - "$" at the very end is dropped;
// - "${name}" takes everything up to the next '}' as the name;
// - "$" followed by a letter or '_' takes that and the letters, digits and
//   '_' after it; the first other character is copied as usual;
// - "$" followed by anything else is copied with that character;
// - names keep their first 64 characters; "${" without its '}' ends the
//   expansion;
// - an unknown name is replaced by nothing;
// - "${?name}" keeps the rest of its line only when the variable is set and
//   not empty; otherwise the line is left out up to and including its line
//   feed, so a page of fixed rows shows only the rows that have content.
std::string ExpandTemplate(const std::string& text, const StatusVariables& variables);

// The decimal text of `value` into `out`.
void AssignDecimal(std::string& out, long long value);

}  // namespace vorn
