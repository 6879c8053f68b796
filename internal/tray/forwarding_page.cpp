/*
 * Opens the console through a short-lived HTML file, so the opener's command line shows a path and
 * not the token. openThroughForwardingPage checks the address, writes the page and records it in a
 * process-wide set, then leaves the opening and the delayed removal to a detached thread. That
 * thread and removeForwardingPages both work through the set under one mutex, so either may come
 * first.
 */
#include "internal/tray/forwarding_page.h"

#include <fcntl.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/tray/tray.h"

namespace tavoro::tray {

namespace {

// The page's remaining life is counted from the opener's return, so this also limits how long a
// hung opener delays the removal.
constexpr std::chrono::seconds kOpenerTimeout{10};

// Both kinds of quote are escaped, so the text cannot close the attribute it is put in. Ampersands
// between query parameters are escaped too, and the browser restores them on reading.
std::string escapeAttribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Never freed, like the set below: detached threads may still use them while the process is
// exiting and static objects are being destroyed.
std::mutex& pagesMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

// Pages written and not yet removed.
std::set<std::string>& pages() {
  static auto* set = new std::set<std::string>;
  return *set;
}

// Acts only on a recorded path, so it does nothing once removeForwardingPages has emptied the set.
void removePage(const std::string& path) {
  std::lock_guard lock(pagesMutex());
  if (pages().erase(path) > 0) (void)base::Remove(path);
}

}  // namespace

std::string forwardingPageHTML(std::string_view url) {
  const std::string attr = escapeAttribute(url);
  // The JSON writer escapes "<", ">" and "&", so the address cannot end the script.
  const std::string literal = base::json::Write(base::json::Value(std::string(url)));
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + attr + "\">\n"
         "<title>Tavoro</title>\n"
         "<script>location.replace(" + literal + ");</script>\n"
         "</head><body><a href=\"" + attr + "\" rel=\"noreferrer\">Tavoro</a></body></html>\n";
}

base::Status openThroughForwardingPage(const std::string& data_home, const std::string& url,
                                       std::chrono::milliseconds life) {
  auto valid = validateAppURL(url);
  if (!valid) return base::Fail(valid.error());
  if (auto made = base::MkdirAll(data_home, 0700); !made) return made;
  const std::string path = base::Join({data_home, "open-console-" + base::HexEncode(base::RandomBytes(8)) + ".html"});
  {
    // The mode is set at creation, so other users cannot open the page even before it is filled.
    // O_EXCL refuses a name that already exists.
    auto fd = base::OpenFile(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd) return base::Fail(fd.error());
    // A partly written page is removed directly, since it is not in the set yet.
    if (auto written = base::WriteAll(fd->get(), forwardingPageHTML(*valid), path); !written) {
      (void)base::Remove(path);
      return written;
    }
  }
  {
    // Recorded before the steps below, whose error paths rely on removePage finding it.
    std::lock_guard lock(pagesMutex());
    pages().insert(path);
  }
  const std::vector<std::string> argv = {"xdg-open", path};
  // Checked here because the thread discards the opener's result and could not tell the caller.
  if (!base::LookPath(argv[0])) {
    removePage(path);
    return base::Fail(base::Error("xdg-open not found: install the xdg-utils package"));
  }
  base::ProcessOptions options;
  options.argv = argv;
  options.timeout = kOpenerTimeout;
  try {
    std::thread([options = std::move(options), path, life] {
      (void)base::RunProcess(options);
      std::this_thread::sleep_for(life);
      removePage(path);
    }).detach();
  } catch (const std::system_error& e) {
    // No thread exists to remove the page when std::thread throws.
    removePage(path);
    return base::Fail(base::Error(std::string("open console page: ") + e.what()));
  }
  return {};
}

void removeForwardingPages() {
  std::lock_guard lock(pagesMutex());
  // Removes the files directly: removePage would lock the same mutex again and change the set
  // during the loop.
  for (const std::string& path : pages()) (void)base::Remove(path);
  pages().clear();
}

}  // namespace tavoro::tray
