#include "internal/installer/config_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"

namespace tavoro::installer {

namespace json = base::json;

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";
constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kNewDirMode = 0755;

// The file the path finally names, so that replacing it keeps an agent's symbolic link (a dotfiles
// checkout, say) in place. A path that cannot be resolved (not there yet) is used as it is.
std::string resolvedTarget(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  if (real) return std::string(real.get());
  // A link whose target does not exist yet is followed by hand, so the first write creates the
  // target instead of replacing the user's link with a plain file.
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    char buf[4096];
    ssize_t n = readlink(current.c_str(), buf, sizeof buf);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) break;
    std::string target(buf, static_cast<size_t>(n));
    current = base::IsAbs(target) ? base::Clean(target) : base::Join({base::Dir(current), target});
  }
  return current;
}

}  // namespace

base::Result<ConfigFile> readConfigObject(const std::string& path) {
  ConfigFile file;
  auto bytes = base::ReadFile(path);
  if (!bytes) {
    if (base::Is(bytes.error(), base::ErrNotExist())) return file;
    return base::Fail(base::Wrapf(bytes.error(), "read {}", path));
  }
  file.existed = true;
  file.bytes = std::move(*bytes);
  std::string_view text = file.bytes;
  if (text.starts_with(kBOM)) text.remove_prefix(kBOM.size());
  if (base::TrimSpace(text).empty()) return file;
  auto value = json::Parse(text, json::ParseOptions{.allow_bom = false, .allow_trailing = true});
  if (!value) return base::Fail(base::Wrapf(value.error(), "parse {}", path));
  if (value->IsNull()) return file;
  if (!value->IsObject()) {
    return base::Fail(base::Wrapf(base::Error("top-level JSON value is not an object"), "parse {}", path));
  }
  file.object = std::move(value->AsObject());
  return file;
}

std::string encodeConfigObject(const json::Object& object) {
  std::string text = json::Write(json::Value(object), json::WriteOptions{.indent = true, .sort_keys = true});
  text += '\n';
  return text;
}

mode_t foreignFileMode(const std::string& path, bool existed) {
  if (!existed) return kNewFileMode;
  auto info = base::Stat(path);
  return info ? info->mode : kNewFileMode;
}

base::Result<std::string> replaceForeignFile(const std::string& path, std::string_view text, mode_t mode,
                                             std::optional<std::string_view> backup) {
  std::string backup_path;
  if (backup) {
    backup_path = path + ".bak";
    if (auto st = base::WriteFileAtomic(backup_path, *backup, base::WriteOptions{.mode = mode}); !st) {
      return base::Fail(base::Wrapf(st.error(), "write backup {}", backup_path));
    }
  }
  if (auto st = base::WriteFileAtomic(resolvedTarget(path), text, base::WriteOptions{.mode = mode}); !st) {
    return base::Fail(base::Wrapf(st.error(), "write {}", path));
  }
  return backup_path;
}

base::Result<std::string> writeConfigObject(const std::string& path, const json::Object& object,
                                            std::string_view bytes, bool existed) {
  const std::string dir = base::Dir(path);
  if (auto st = base::MkdirAll(dir, kNewDirMode); !st) return base::Fail(base::Wrapf(st.error(), "create dir {}", dir));
  const mode_t mode = foreignFileMode(path, existed);
  return replaceForeignFile(path, encodeConfigObject(object), mode,
                            existed ? std::optional<std::string_view>(bytes) : std::nullopt);
}

}  // namespace tavoro::installer
