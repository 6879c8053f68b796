// Lexical slash-separated paths, as Go's path/filepath on Unix. Nothing here touches the file system.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tavoro::base {

// The shortest lexically equal path: repeated slashes collapse, "." elements go, ".." removes the
// element before it (at the root it is dropped), no trailing slash; "" becomes ".".
std::string Clean(std::string_view path);

// The non-empty elements joined by "/" and cleaned; "" when every element is empty.
std::string Join(std::initializer_list<std::string_view> elems);

// A path that Join({base, rel}) makes lexically equal to target. Fails with "Rel: can't make <target>
// relative to <base>" when one is absolute and the other not, or when base climbs above target with "..".
Result<std::string> Rel(std::string_view base, std::string_view target);

// All but the last element, cleaned; "." when there is no slash.
std::string Dir(std::string_view path);
// The last element after trailing slashes are dropped; "." for "" and "/" for a path of slashes.
std::string Base(std::string_view path);
// The suffix from the last "." of the last element, or "".
std::string Ext(std::string_view path);

bool IsAbs(std::string_view path);

}  // namespace tavoro::base
