// Artifact bodies on their way to the server: the 50 MiB limit enforced while a body is read, and
// local files opened for upload only when they are the user's own work files.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/files.h"

namespace tavoro::relay {

// "artifact exceeds 50MB limit": a body that grew past the limit while it was read (found with Is).
const base::Error& ErrArtifactTooLarge();

using BodyReader = std::function<base::Result<size_t>(std::span<char> buffer)>;

// Passes at most `limit` bytes of `inner` on; once they are used up, one more byte from `inner`
// fails the read with ErrArtifactTooLarge, while the end of `inner` ends the body.
BodyReader limitArtifactReader(BodyReader inner, int64_t limit);

// A reader over bytes that outlive it.
BodyReader bytesReader(std::string_view data);

// Paths that this console's discoveries handed to the page: the candidates themselves and the
// folders they were found in. A from-path upload names one of them or a file inside one.
class ArtifactGrants {
 public:
  // `roots` are granted whole; `session_folders` only keep their files out of the agents' folder rule.
  void Add(const std::vector<std::string>& roots, const std::vector<std::string>& files,
           const std::vector<std::string>& session_folders = {});
  bool Allows(std::string_view clean_path) const;
  std::vector<std::string> SessionFolders() const;
  // The refusal of a path that was not granted: granted folders or only the candidates themselves.
  std::string RefusalText() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> roots_;
  std::set<std::string, std::less<>> files_;
  std::set<std::string, std::less<>> session_folders_;
};

struct validatedArtifactFile {
  base::UniqueFd fd;
  int64_t size = 0;
  std::string path;  // cleaned
};

struct artifactFileError {
  int status = 400;
  std::string message;
};

// Opens a local file for upload, in this order: a blank path, one that is not absolute, a sensitive
// path (by its lexical and its real path; the data home is forbidden), one that no discovery
// granted, a missing file (404), one that is not a regular file or is a link, an empty one, one above
// 50 MiB (413), one that cannot be opened. The file is opened without following a final link, and the
// sensitive and grant rules are applied again to the path the open descriptor names; one that is not
// the real path checked before is refused (409): a folder on the way was swapped meanwhile.
std::expected<validatedArtifactFile, artifactFileError> openValidatedArtifactFile(std::string_view path,
                                                                                 std::string_view data_home,
                                                                                 const ArtifactGrants& grants);

// Reads the open file from its start in pieces.
BodyReader fileReader(int fd);

}  // namespace tavoro::relay
