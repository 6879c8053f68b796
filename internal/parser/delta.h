// Reading only what was appended to a transcript since the saved offset, in whole lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "internal/base/error.h"

namespace tavoro::parser {

using LineFn = std::function<void(std::string_view line)>;

// Streams the complete lines after `offset` to on_line (each without a leading byte-order mark,
// trimmed; blank lines are consumed silently) and returns the offset just past what was consumed.
// A last line without its line feed is consumed only when it is a whole JSON value; otherwise the
// agent may still be writing it and it waits for the next call. An offset that is negative or past
// the end reads the file again from its start. A missing or blank path gives no lines and the offset
// unchanged. Only a regular file is read, never more than its size at the start of the call. On an
// error lines may already have reached on_line: the caller drops what it gathered and keeps its offset.
// Memory stays near the longest line.
base::Result<int64_t> readTranscriptDelta(std::string_view path, int64_t offset, const LineFn& on_line);

}  // namespace tavoro::parser
