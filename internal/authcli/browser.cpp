#include "internal/authcli/browser.h"

#include "internal/base/host.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/base/url.h"

namespace tavoro::authcli {

bool IsBrowsableURL(std::string_view url) {
  auto parsed = base::ParseURL(url);
  if (!parsed) return false;
  return (parsed->scheme == "http" || parsed->scheme == "https") && parsed->opaque.empty() && parsed->has_authority &&
         !parsed->host.empty();
}

std::vector<std::string> systemOpenArgv(const std::string& target) {
  if constexpr (base::kHostSystem == base::HostSystem::kDarwin) return {"open", target};
  return {"xdg-open", target};
}

base::Status openWithSystem(const std::string& target) {
  std::vector<std::string> argv = systemOpenArgv(target);
  if constexpr (base::kHostSystem != base::HostSystem::kDarwin) {
    if (!base::LookPath(argv[0])) {
      return base::Fail(base::Error("xdg-open not found: install the xdg-utils package"));
    }
  }
  auto started = base::SpawnDetached(argv, {}, /*new_session=*/false);
  if (!started) return base::Fail(started.error());
  return {};
}

base::Status OpenSystemBrowser(const std::string& url) {
  if (!IsBrowsableURL(url)) {
    return base::Fail(base::Errorf("refusing to open {}: not an http or https address", base::Quote(url)));
  }
  return openWithSystem(url);
}

}  // namespace tavoro::authcli
