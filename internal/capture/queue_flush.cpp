#include "internal/capture/queue_flush.h"

#include "internal/base/context.h"
#include "internal/base/flags.h"
#include "internal/config/config.h"
#include "internal/i18n/i18n.h"
#include "internal/queue/queue.h"
#include "internal/uploader/progress_line.h"
#include "internal/uploader/uploader.h"

namespace tavoro::capture {

int ExecuteFlushCommand(const std::vector<std::string>& args, base::Output& out, base::Output& err,
                        const std::string& home,
                        const std::function<base::Status(const std::string& executable)>& spawn_flush,
                        std::chrono::milliseconds limit) {
  bool once = true;  // every run is exactly one pass; the switch is kept for the hook entries that pass it
  base::FlagSet flags("flush");
  flags.Bool("once", &once, true, "flush queued events once and exit");
  if (!flags.Parse(args, err)) return 1;

  const config::LoadResult settings = config::LoadFrom(home);
  if (!settings.status) {
    err << i18n::Pickf("加载配置失败: {}\n", "load config failed: {}\n", settings.status.error().message());
    return 1;
  }
  auto queue = queue::New(home);
  if (!queue) {
    err << i18n::Pickf("打开队列失败: {}\n", "open queue failed: {}\n", queue.error().message());
    return 1;
  }
  const base::Context ctx = base::Context::WithTimeout(base::Context::Background(), limit);
  uploader::ProgressLine progress(err);
  const uploader::FlushResult flushed =
      uploader::FlushQueue(ctx, *queue, uploader::NewClient(settings.config),
                           [&](int64_t handled, int64_t total) { progress.Update(handled, total); });
  progress.Finish();
  if (flushed.Busy) {
    out << i18n::Pick("已有上报进程正在运行", "flush already in progress") << '\n';
    return 0;
  }
  if (flushed.status) {
    if (flushed.Rejected > 0) {
      // Events the server refused even alone are kept in the queue's rejected folder.
      out << i18n::Pickf("已上报 {} 条事件，剩余 {} 条，{} 条被服务端拒收（已移至 queue/rejected）\n",
                         "flushed {} event(s), {} remaining, {} rejected (moved to queue/rejected)\n",
                         flushed.Uploaded, flushed.Remaining, flushed.Rejected);
    } else {
      out << i18n::Pickf("已上报 {} 条事件，剩余 {} 条\n", "flushed {} event(s), {} remaining\n", flushed.Uploaded,
                         flushed.Remaining);
    }
    return 0;
  }
  if (uploader::StoppedByTimeLimit(ctx, flushed) && spawn_flush && spawn_flush("")) {
    out << i18n::Pickf("已上报 {} 条事件；上报时限已到，剩余 {} 条交由后台 `tavoro flush --once` 继续上报\n",
                       "flushed {} event(s); the time limit ended this pass, the {} left go on in a background "
                       "`tavoro flush --once`\n",
                       flushed.Uploaded, flushed.Remaining);
    return 0;
  }
  const base::Error& error = flushed.status.error();
  if (base::Is(error, uploader::ErrServerURLNotConfigured())) {
    err << i18n::Pickf("跳过上报: {}（请先运行 'tavoro init --server <url>'）\n",
                       "flush skipped: {} (run 'tavoro init --server <url>' first)\n", error.message());
  } else if (flushed.Rejected > 0) {
    err << i18n::Pickf("队列上报失败 (sent={}, remaining={}, rejected={}): {}\n",
                       "flush error (sent={}, remaining={}, rejected={}): {}\n", flushed.Uploaded, flushed.Remaining,
                       flushed.Rejected, error.message());
  } else if (const auto* refused = base::As<uploader::UploadRefused>(error); refused && refused->StatusCode == 401) {
    err << i18n::Pickf("队列上报失败 (sent={}, remaining={}): {}；{}\n", "flush error (sent={}, remaining={}): {}; {}\n",
                       flushed.Uploaded, flushed.Remaining, error.message(), uploader::NotSignedInHint());
  } else {
    err << i18n::Pickf("队列上报失败 (sent={}, remaining={}): {}\n", "flush error (sent={}, remaining={}): {}\n",
                       flushed.Uploaded, flushed.Remaining, error.message());
  }
  return 1;
}

}  // namespace tavoro::capture
