#include "appshell/staging.h"

#include <unistd.h>

#include <charconv>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/installer/stable_binary.h"

namespace tavoro::appshell {
namespace {

bool isExecutableFile(const std::string& path) {
  auto info = base::Stat(path);
  return info && info->is_regular && ::access(path.c_str(), X_OK) == 0;
}

struct ParsedVersion {
  std::vector<long> numbers;
  bool prerelease = false;
};

std::optional<ParsedVersion> parseVersion(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  ParsedVersion parsed;
  const size_t dash = text.find_first_of("-+");
  if (dash != std::string_view::npos) {
    parsed.prerelease = text[dash] == '-';
    text = text.substr(0, dash);
  }
  for (std::string_view part : base::Split(text, ".")) {
    long n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parsed.numbers.push_back(n);
  }
  return parsed;
}

}  // namespace

std::optional<std::string> FindSiblingTavoroBinary(const AppInfo& info) {
  std::vector<std::string> candidates;
  if (!info.executable_path.empty()) candidates.push_back(base::Join({base::Dir(info.executable_path), "tavoro"}));
  if (!info.arguments.empty() && !info.arguments.front().empty()) {
    std::string program = info.arguments.front();
    if (!base::IsAbs(program)) {
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd) != nullptr) program = base::Join({cwd, program});
    }
    candidates.push_back(base::Join({base::Dir(program), "tavoro"}));
  }
  if (!info.bundle_path.empty()) candidates.push_back(base::Join({info.bundle_path, "Contents/MacOS/tavoro"}));
  for (const std::string& candidate : candidates) {
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<int> CompareVersions(std::string_view a, std::string_view b) {
  auto pa = parseVersion(a);
  auto pb = parseVersion(b);
  if (!pa || !pb) return std::nullopt;
  for (size_t i = 0; i < std::max(pa->numbers.size(), pb->numbers.size()); ++i) {
    const long x = i < pa->numbers.size() ? pa->numbers[i] : 0;
    const long y = i < pb->numbers.size() ? pb->numbers[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (pa->prerelease != pb->prerelease) return pa->prerelease ? -1 : 1;
  return 0;
}

std::optional<std::string> BinaryVersion(const std::string& path) {
  base::ProcessOptions options;
  options.argv = {path, "version"};
  options.timeout = std::chrono::seconds(5);
  auto result = base::RunProcess(options);
  if (!result || result->exit_code != 0) return std::nullopt;
  std::vector<std::string_view> words = base::Fields(result->out);
  if (words.size() < 2 || words[0] != "tavoro") return std::nullopt;
  return std::string(words[1]);
}

std::string StageBundledBinaryToStablePath(const std::string& source, const StagingPlaces& places, std::mutex& lock) {
  std::lock_guard guard(lock);
  auto content = base::ReadFile(source);
  if (!content || content->empty()) return source;
  const std::vector<std::string> candidates = {installer::StableBinaryPath(places.home, places.data_home),
                                               installer::FallbackStableBinaryPath(places.home, places.data_home)};
  // The copy that staging would write: the first whose folder exists or can be made.
  for (const std::string& target : candidates) {
    if (!base::MkdirAll(base::Dir(target), 0755)) continue;
    if (isExecutableFile(target)) {
      auto stable_version = BinaryVersion(target);
      auto bundled_version = BinaryVersion(source);
      if (stable_version && bundled_version) {
        if (auto order = CompareVersions(*stable_version, *bundled_version); order && *order > 0) return target;
      }
    }
    break;
  }
  auto staged = installer::stageStableExecutable(candidates, source, /*convert=*/false);
  return staged ? *staged : source;
}

}  // namespace tavoro::appshell
