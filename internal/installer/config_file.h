// Reading an agent's JSON configuration file and writing it back: a byte-for-byte ".bak" copy first,
// then the new text through a temporary beside the real file (symbolic links resolved), renamed over
// it, so the agent never reads a half-written configuration.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tavoro::installer {

struct ConfigFile {
  base::json::Object object;  // numbers keep their literal text
  std::string bytes;          // the file exactly as read
  bool existed = false;
};

// A missing file is an empty object with existed off. A leading byte order mark and surrounding white
// space are ignored, a blank file or a top-level null is an empty object, text after the first value
// is ignored. Errors: "read %s: %w", "parse %s: %w" (also for a top level that is not an object).
base::Result<ConfigFile> readConfigObject(const std::string& path);

// Writes the object sorted by key, two-space indented, with a final newline. An existing file is
// first copied to path + ".bak" and keeps its permission bits; a new one gets 0644 in folders made
// 0755. Returns the backup path ("" for a new file). A failed backup writes nothing else.
base::Result<std::string> writeConfigObject(const std::string& path, const base::json::Object& object,
                                            std::string_view bytes, bool existed);

// The JSON text writeConfigObject puts in the file.
std::string encodeConfigObject(const base::json::Object& object);

// Replaces a file that belongs to another program: when `backup` is given it goes to path + ".bak"
// first ("write backup %s: %w" stops everything), then `text` replaces the real file behind path
// atomically with `mode` ("write %s: %w"). Returns the backup path or "".
base::Result<std::string> replaceForeignFile(const std::string& path, std::string_view text, mode_t mode,
                                             std::optional<std::string_view> backup);

// The permission bits of an existing file, else 0644.
mode_t foreignFileMode(const std::string& path, bool existed);

}  // namespace tavoro::installer
