#include "internal/authcli/browser.h"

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

base::Status OpenSystemBrowser(const std::string& url) {
  if (!IsBrowsableURL(url)) {
    return base::Fail(base::Errorf("refusing to open {}: not an http or https address", base::Quote(url)));
  }
  auto started = base::SpawnDetached({"open", url}, {}, /*new_session=*/false);
  if (!started) return base::Fail(started.error());
  return {};
}

}  // namespace tavoro::authcli
