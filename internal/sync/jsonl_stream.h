// Streaming a JSON-lines transcript one line at a time, so memory stays near the longest line
// whatever the file's size.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tavoro::sync {

// Answers on a line's raw bytes whether it is worth decoding; an empty filter decodes every line.
using LineFilter = std::function<bool(std::string_view line)>;
using RecordHandler = std::function<void(const base::json::Object& record)>;

inline constexpr size_t kStreamBufferBytes = 64 * 1024;

// Hands every line that decodes to a JSON object to on_record, in file order. Each line loses a
// leading byte-order mark and surrounding white space first; blank lines, lines the filter refuses
// and lines that are not a JSON object (arrays, null, cut-off text) are skipped silently. A last line
// without a line feed counts like the others. Only a regular file is read. An open error or a read
// error is returned; lines handled before a read error stay handled.
base::Status streamJSONLLines(const std::string& path, const LineFilter& filter, const RecordHandler& on_record);

// True when line holds `quoted`, a name written with its double quotes as JSON writes a key or a
// string, so a name only matches as a whole key or value. The readers' line filters test with it.
bool hasQuoted(std::string_view line, std::string_view quoted);

}  // namespace tavoro::sync
