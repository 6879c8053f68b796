#include "internal/gui/path_picker.h"

#include <string.h>

#include <algorithm>

#include "internal/base/host.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/i18n/i18n.h"

namespace tavoro::gui {

namespace {

// The kind and the prompt arrive as the run handler's arguments.
constexpr std::string_view kPickerScript = R"(on run argv
	set pickerKind to item 1 of argv
	set pickerPrompt to item 2 of argv
	if pickerKind is "dir" then
		return POSIX path of (choose folder with prompt pickerPrompt)
	end if
	return POSIX path of (choose file with prompt pickerPrompt)
end run)";

std::string defaultPrompt(std::string_view kind) {
  if (kind == "app") return i18n::Pick("选择 AI 应用位置", "Select AI Application");
  if (kind == "dir") return i18n::Pick("选择目录", "Select Directory");
  return i18n::Pick("选择配置文件", "Select Config File");
}

std::chrono::milliseconds remaining(const base::Context& ctx) {
  if (ctx.Done()) return std::chrono::milliseconds(0);
  auto deadline = ctx.Deadline();
  if (!deadline) return std::chrono::hours(24);
  return std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - base::Now());
}

// How the run ended, in the words of a process error.
std::string runFailure(const base::ProcessResult& run) {
  if (run.timed_out) return "signal: killed";
  if (run.term_signal != 0) {
    std::string name = strsignal(run.term_signal);
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return "signal: " + name;
  }
  return fmt::format("exit status {}", run.exit_code);
}

bool isCancel(std::string_view err_text) {
  return err_text.find("-128") != std::string_view::npos || base::ToLower(err_text).find("cancel") != std::string::npos;
}

}  // namespace

std::vector<std::string> pathPickerArgv(std::string_view kind, std::string_view prompt) {
  return {"osascript", "-e", std::string(kPickerScript), std::string(kind), std::string(prompt)};
}

base::Result<PickedPath> runDarwinPathPicker(const base::Context& ctx, std::string_view kind, std::string_view prompt) {
  base::ProcessOptions options;
  options.argv = pathPickerArgv(kind, prompt);
  options.timeout = remaining(ctx);
  auto ran = base::RunProcess(options);
  std::string failure;
  std::string err_text;
  if (!ran) {
    failure = ran.error().message();
  } else if (ran->timed_out || ran->exit_code != 0) {
    failure = runFailure(*ran);
    err_text = std::string(base::TrimSpace(ran->err));
  }
  if (!failure.empty()) {
    if (isCancel(err_text)) return PickedPath{"", true};
    return base::Fail(base::Error(
        i18n::Pickf("打开 Finder 选择器失败: {} ({})", "failed to open Finder picker: {} ({})", failure, err_text)));
  }
  const std::string_view chosen = base::TrimSpace(ran->out);
  if (chosen.empty()) return PickedPath{"", true};
  return PickedPath{base::Clean(chosen), false};
}

std::vector<std::string> zenityPickerArgv(std::string_view kind, std::string_view prompt) {
  std::vector<std::string> argv = {"zenity", "--file-selection", "--title=" + std::string(prompt)};
  if (kind == "dir") argv.emplace_back("--directory");
  return argv;
}

base::Result<PickedPath> runZenityPathPicker(const base::Context& ctx, std::string_view kind, std::string_view prompt) {
  if (!base::LookPath("zenity")) {
    return base::Fail(base::Error(i18n::Pick("未找到 zenity：请安装 zenity 软件包", "zenity not found: install the zenity package")));
  }
  base::ProcessOptions options;
  options.argv = zenityPickerArgv(kind, prompt);
  options.timeout = remaining(ctx);
  auto ran = base::RunProcess(options);
  if (!ran) return base::Fail(ran.error());
  // zenity exits 1 when the user cancels or closes the chooser.
  if (!ran->timed_out && ran->exit_code == 1) return PickedPath{"", true};
  if (ran->timed_out || ran->exit_code != 0) {
    return base::Fail(base::Error(i18n::Pickf("打开文件选择器失败: {} ({})", "failed to open file picker: {} ({})",
                                              runFailure(*ran), base::TrimSpace(ran->err))));
  }
  const std::string_view chosen = base::TrimSpace(ran->out);
  if (chosen.empty()) return PickedPath{"", true};
  return PickedPath{base::Clean(chosen), false};
}

base::Result<PickedPath> pickLocalPath(const base::Context& ctx, std::string_view kind, std::string_view title) {
  const std::string normalized = base::ToLower(base::TrimSpace(kind));
  if (normalized != "app" && normalized != "file" && normalized != "dir") {
    return base::Fail(base::Errorf("unsupported picker kind {} (expected app|file|dir)", base::Quote(kind)));
  }
  std::string prompt(base::TrimSpace(title));
  if (prompt.empty()) prompt = defaultPrompt(normalized);
  if constexpr (base::kHostSystem == base::HostSystem::kDarwin) return runDarwinPathPicker(ctx, normalized, prompt);
  return runZenityPathPicker(ctx, normalized, prompt);
}

}  // namespace tavoro::gui
