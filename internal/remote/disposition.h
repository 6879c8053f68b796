// File names that the server proposes for a download.
#pragma once

#include <string>
#include <string_view>

namespace tavoro::remote {

// The "filename" parameter of a Content-Disposition value (RFC 2183, with RFC 2231 extended and
// continued parameters), trimmed and reduced to its last path element, so a name like
// "../../.ssh/config" can never point outside the folder it is saved in. Empty when the header is
// blank, does not parse, or names no file.
std::string parseDispositionFilename(std::string_view header);

// True when name can be written as a file inside a folder: not empty, not "." or "..", and without
// "/", "\" or NUL.
bool IsSafeFileName(std::string_view name);

}  // namespace tavoro::remote
