#include "internal/installer/stable_binary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/host.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/installer/pe_image.h"

namespace tavoro::installer {

namespace {

constexpr std::string_view kBinaryName = "tavoro";

constexpr std::string_view kUnstableMarkers[] = {
    "/apptranslocation/", "/var/folders/", "/private/var/folders/", "/tmp/", "/private/tmp/",
    "/appdata/local/temp/", ".app/contents/macos/", "/downloads/"};

constexpr std::string_view kDetailOpenings[] = {
    "(warning: binary not found:", "(binary:", "（警告：未找到可执行文件：", "（可执行文件：",
    "(警告：未找到可执行文件：", "(可执行文件："};

// Same device and inode: the source already is the destination.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string randomDecimal() {
  const std::string bytes = base::RandomBytes(8);
  uint64_t value = 0;
  std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(value)));
  if (value == 0) value = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return std::to_string(value);
}

// The bytes that go to a converted destination, computed once per staging call.
struct Payload {
  std::string bytes;
  bool changed = false;
};

class Staging {
 public:
  explicit Staging(std::string source) : source_(std::move(source)) {}

  base::Result<const Payload*> payload() {
    if (!payload_) {
      auto bytes = base::ReadFile(source_);
      if (!bytes) return base::Fail(base::Wrapf(bytes.error(), "read source binary {}", source_));
      PatchedImage image = PatchWindowsPESubsystemToConsole(*bytes);
      payload_ = Payload{std::move(image.image), image.patched};
    }
    return &*payload_;
  }

  base::Result<const std::string*> sourceBytes() {
    if (!source_bytes_) {
      auto bytes = base::ReadFile(source_);
      if (!bytes) return base::Fail(base::Wrapf(bytes.error(), "read source binary {}", source_));
      source_bytes_ = std::move(*bytes);
    }
    return &*source_bytes_;
  }

  const std::string& source() const { return source_; }

 private:
  std::string source_;
  std::optional<Payload> payload_;
  std::optional<std::string> source_bytes_;
};

// What to do with one destination: reuse it, write it, or stop the whole call.
enum class Reuse { kYes, kNo };

base::Result<Reuse> reuseExisting(Staging& staging, const std::string& destination, bool convert) {
  auto info = base::Stat(destination);
  if (!info || info->is_dir) return Reuse::kNo;
  std::optional<bool> quarantined;
  auto isQuarantined = [&] {
    if (!quarantined) quarantined = hasQuarantineXattr(destination);
    return *quarantined;
  };
  if (sameFile(staging.source(), destination) && !IsAppTranslocationOrBundlePath(destination) && !isQuarantined()) {
    if (!convert) return Reuse::kYes;
    auto payload = staging.payload();
    if (payload && !(*payload)->changed) return Reuse::kYes;
  }
  // Compared byte for byte: hashing both files costs far more than reading them.
  const std::string* wanted = nullptr;
  if (convert) {
    auto payload = staging.payload();
    if (!payload) return base::Fail(payload.error());
    wanted = &(*payload)->bytes;
  } else {
    auto bytes = staging.sourceBytes();
    if (!bytes) return base::Fail(bytes.error());
    wanted = *bytes;
  }
  if (static_cast<size_t>(info->size) != wanted->size()) return Reuse::kNo;
  auto have = base::ReadFile(destination);
  if (!have || *have != *wanted || isQuarantined()) return Reuse::kNo;
  if ((info->mode & 0111) == 0) (void)base::Chmod(destination, 0755);
  return Reuse::kYes;
}

base::Status writeCopy(Staging& staging, const std::string& destination, bool convert) {
  if (!convert) return atomicCopyExecutable(staging.source(), destination);
  auto payload = staging.payload();
  if (!payload) return base::Fail(payload.error());
  if ((*payload)->changed) return atomicWriteExecutable((*payload)->bytes, destination);
  return atomicCopyExecutable(staging.source(), destination);
}

}  // namespace

std::string resolveUserHomeOrOS(std::string_view user_home) {
  if (std::string_view trimmed = base::TrimSpace(user_home); !trimmed.empty()) return base::Clean(trimmed);
  auto home = base::UserHomeDir();
  if (!home || base::TrimSpace(*home).empty()) return "";
  return base::Clean(*home);
}

std::string cvHomeOrDefault(std::string_view user_home, std::string_view data_home) {
  if (std::string_view trimmed = base::TrimSpace(data_home); !trimmed.empty()) return base::Clean(trimmed);
  const std::string home = resolveUserHomeOrOS(user_home);
  return home.empty() ? std::string(".corvane") : base::Join({home, ".corvane"});
}

std::string StableBinaryPath(std::string_view user_home, std::string_view data_home) {
  const std::string home = resolveUserHomeOrOS(user_home);
  if (home.empty()) return FallbackStableBinaryPath(user_home, data_home);
  return base::Join({home, ".local", "bin", kBinaryName});
}

std::string FallbackStableBinaryPath(std::string_view user_home, std::string_view data_home) {
  return base::Join({cvHomeOrDefault(user_home, data_home), "bin", kBinaryName});
}

std::string StableGUIBinaryPath(std::string_view user_home, std::string_view data_home) {
  return StableBinaryPath(user_home, data_home);
}

bool isTestBuild(std::string_view executable_path) {
  return executable_path.ends_with(".test") || base::Base(executable_path).find(".test") != std::string::npos;
}

bool IsUnstableBinaryPath(std::string_view raw) {
  const std::string_view path = base::TrimSpace(raw);
  if (path.empty()) return true;
  const std::string lower = base::ToLower(path);
  for (std::string_view marker : kUnstableMarkers) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  if (path.find_first_of("/\\") == std::string_view::npos) return false;
  auto info = base::Stat(std::string(path));
  return !info || info->is_dir;
}

bool IsAppTranslocationOrBundlePath(std::string_view path) {
  const std::string lower = base::ToLower(base::TrimSpace(path));
  if (lower.empty()) return false;
  for (std::string_view marker : {"/apptranslocation/", ".app/contents/macos/", "/downloads/"}) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> ExtractBinaryPathsFromDetail(std::string_view text) {
  std::vector<std::string> paths;
  for (std::string_view opening : kDetailOpenings) {
    size_t from = 0;
    while (true) {
      const size_t at = text.find(opening, from);
      if (at == std::string_view::npos) break;
      const size_t start = at + opening.size();
      const size_t ascii_close = text.find(')', start);
      const size_t wide_close = text.find("）", start);
      const size_t close = std::min(ascii_close, wide_close);
      const std::string_view list = text.substr(start, close == std::string_view::npos ? text.npos : close - start);
      for (std::string_view piece : base::Split(list, ",")) {
        const std::string path(base::TrimSpace(piece));
        if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
      }
      if (close == std::string_view::npos) break;
      from = close;
    }
  }
  return paths;
}

bool hasQuarantineXattr(const std::string& path) {
  // Only macOS marks downloaded files for quarantine.
  if constexpr (base::kHostSystem != base::HostSystem::kDarwin) return false;
  base::ProcessOptions options;
  options.argv = {"xattr", "-p", "com.apple.quarantine", path};
  options.timeout = std::chrono::seconds(2);
  options.max_output = 4096;
  auto result = base::RunProcess(options);
  return result && !result->timed_out && result->exit_code == 0;
}

base::Status atomicWriteExecutable(std::string_view content, const std::string& destination) {
  const std::string dir = base::Dir(destination);
  // 64 random bits: concurrent stagings never pick the same name, and the create is exclusive anyway.
  const std::string temp = base::Join({dir, ".tavoro-bin-" + randomDecimal() + ".tmp"});
  auto opened = base::OpenFile(temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!opened) return base::Fail(base::Wrapf(opened.error(), "create temp binary in {}", dir));
  base::UniqueFd fd = std::move(*opened);
  auto fail = [&](base::Error error) {
    (void)base::Remove(temp);
    return base::Fail(std::move(error));
  };
  if (auto st = base::WriteAll(fd.get(), content, temp); !st) return fail(base::Wrapf(st.error(), "copy binary to {}", temp));
  if (close(fd.release()) != 0) {
    return fail(base::Wrapf(base::PathError("close", temp, errno), "close temp binary {}", temp));
  }
  if (auto st = base::Chmod(temp, 0755); !st) return fail(base::Wrapf(st.error(), "chmod temp binary {}", temp));
  if (auto st = base::Rename(temp, destination); !st) {
    return fail(base::Wrapf(st.error(), "rename temp binary to {}", destination));
  }
  return {};
}

base::Status atomicCopyExecutable(const std::string& source, const std::string& destination) {
  auto content = base::ReadFile(source);
  if (!content) return base::Fail(base::Wrapf(content.error(), "open source binary {}", source));
  return atomicWriteExecutable(*content, destination);
}

namespace {

// The destination's folder: 0755 like any bin folder, but the data home and anything inside it is
// private (0700) as everywhere else.
base::Status makeBinaryDir(const std::string& dir, std::string_view data_home) {
  const std::string home = data_home.empty() ? "" : base::Clean(data_home);
  const bool inside_home = !home.empty() && (dir == home || dir.starts_with(home + "/"));
  if (inside_home) return base::MkdirAll(dir, 0700);
  return base::MkdirAll(dir, 0755);
}

}  // namespace

base::Result<std::string> stageStableExecutable(const std::vector<std::string>& candidates, std::string_view raw_source,
                                                bool convert, std::string_view data_home) {
  const std::string source(base::TrimSpace(raw_source));
  if (source.empty()) return base::Fail(base::Error("source binary path is required"));
  auto info = base::Stat(source);
  if (!info) return base::Fail(base::Wrapf(info.error(), "stat source binary {}", source));
  if (!info->is_regular) return base::Fail(base::Errorf("source binary {} is not a regular file", source));

  std::vector<std::string> destinations;
  for (const std::string& candidate : candidates) {
    const std::string_view trimmed = base::TrimSpace(candidate);
    if (trimmed.empty()) continue;
    std::string cleaned = base::Clean(trimmed);
    if (std::find(destinations.begin(), destinations.end(), cleaned) == destinations.end()) {
      destinations.push_back(std::move(cleaned));
    }
  }
  if (destinations.empty()) return base::Fail(base::Error("no candidate stable binary paths available"));

  Staging staging(source);
  std::optional<base::Error> last_error;
  for (const std::string& destination : destinations) {
    const std::string dir = base::Dir(destination);
    if (auto st = makeBinaryDir(dir, data_home); !st) {
      last_error = base::Wrapf(st.error(), "create binary dir {}", dir);
      continue;
    }
    const bool convert_here = convert && base::ToLower(destination).ends_with(".exe");
    auto reuse = reuseExisting(staging, destination, convert_here);
    if (!reuse) return base::Fail(reuse.error());
    if (*reuse == Reuse::kYes) return destination;
    if (auto st = writeCopy(staging, destination, convert_here); !st) {
      last_error = st.error();
      continue;
    }
    return destination;
  }
  if (last_error) return base::Fail(*last_error);
  return base::Fail(base::Error("failed to install stable binary"));
}

base::Result<std::string> EnsureStableBinary(std::string_view user_home, std::string_view data_home,
                                             std::string_view source) {
  return stageStableExecutable({StableBinaryPath(user_home, data_home), FallbackStableBinaryPath(user_home, data_home)},
                               source, true, cvHomeOrDefault(user_home, data_home));
}

base::Result<std::string> EnsureStableGUIBinary(std::string_view user_home, std::string_view data_home,
                                                std::string_view source) {
  return stageStableExecutable({StableGUIBinaryPath(user_home, data_home)}, source, false,
                               cvHomeOrDefault(user_home, data_home));
}

}  // namespace tavoro::installer

