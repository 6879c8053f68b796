/*
 * A file's MIME type is settled by its extension where a table knows it, and otherwise by matching
 * its first bytes against known signatures. Both extension tables are built on first use and then
 * shared unchanged for the life of the process. The sniffer works on bytes already in memory, so
 * it can be used without a file. Separate fixed lists answer which extensions, folder names and
 * lock files count when a workspace is judged; they expect lower-case input.
 */
#include "internal/relay/artifact_mime.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <map>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"

namespace tavoro::relay {

namespace {

struct TypeGroup {
  std::string_view type;
  std::string_view extensions;  // space-separated
};

// Extensions are written in lower case with their dot, the form detectArtifactMimeType looks up.
// If one were listed twice, the first group would win, because ownTable fills its map with
// emplace.
constexpr std::array<TypeGroup, 22> kArtifactMimeTypes = {{
    {"text/markdown", ".md .markdown .mdx"},
    {"text/plain",
     ".txt .log .rst .tex .sql .sh .zsh .bash .ps1 .bat .go .py .rs .java .kt .swift .c .cpp .cc .h .hpp .cs .php .rb "
     ".scala .ts .tsx .jsx .vue .svelte .proto .graphql .gql .diff .patch .toml .ini .conf .env .dockerfile"},
    {"text/csv", ".csv"},
    {"text/tab-separated-values", ".tsv"},
    {"application/json", ".json .jsonc"},
    {"application/yaml", ".yaml .yml"},
    {"application/xml", ".xml"},
    {"text/html", ".html .htm"},
    {"text/css", ".css .scss .less"},
    {"text/javascript", ".js .mjs .cjs"},
    {"image/svg+xml", ".svg"},
    {"image/png", ".png"},
    {"image/jpeg", ".jpg .jpeg"},
    {"image/webp", ".webp"},
    {"image/gif", ".gif"},
    {"application/pdf", ".pdf"},
    {"application/zip", ".zip"},
    {"application/gzip", ".gz"},
    {"application/x-tar", ".tar"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
}};

// Every extension, the first and last included, needs a space on both sides, because
// isDeliverableExtension searches for the word with its spaces. A string piece that lost its
// trailing space would fuse two entries into one.
constexpr std::string_view kDeliverableExtensions =
    " .md .markdown .mdx .pdf .png .jpg .jpeg .webp .gif .svg .html .htm .pptx .docx .xlsx .csv .tsv .txt .json "
    ".yaml .yml .sql .drawio .mmd .mermaid .puml .zip .diff .patch ";
// Compared exactly, so entries stay in lower case and callers lower the name first.
constexpr std::array<std::string_view, 20> kIgnoredWorkspaceDirs = {
    ".git", ".svn",  ".hg",    "node_modules", "dist",        "build", "out",    "target",   ".next",  ".nuxt",
    ".turbo", ".cache", ".venv", "venv",       "__pycache__", "vendor", "coverage", ".idea", ".vscode", ".system_generated"};
constexpr std::array<std::string_view, 7> kIgnoredLockFiles = {
    "package-lock.json", "pnpm-lock.yaml", "yarn.lock", "composer.lock", "cargo.lock", "go.sum", "tsconfig.tsbuildinfo"};

// Built once under the language's guarantee for local statics and never freed, so references and
// iterators into it stay valid until the process ends.
const std::map<std::string, std::string, std::less<>>& ownTable() {
  static const auto* table = [] {
    auto* t = new std::map<std::string, std::string, std::less<>>();
    for (const TypeGroup& group : kArtifactMimeTypes) {
      for (std::string_view ext : base::Fields(group.extensions)) t->emplace(std::string(ext), std::string(group.type));
    }
    return t;
  }();
  return *table;
}

// The system's table: "type ext ext ..." lines; read once.
const std::map<std::string, std::string, std::less<>>& systemTable() {
  static const auto* table = [] {
    auto* t = new std::map<std::string, std::string, std::less<>>();
    auto content = base::ReadFile("/etc/mime.types");
    // Without a readable file the table stays empty for the whole process, and unknown extensions
    // go on to sniffing.
    if (!content) return t;
    for (std::string_view line : base::Split(*content, "\n")) {
      if (line.empty() || line.front() == '#') continue;
      std::vector<std::string_view> fields = base::Fields(line);
      // Field 0 is the type and the rest are extensions without a dot: "image/x-foo foo FO2" adds
      // ".foo" and ".fo2". A type with no extensions adds nothing, and the first line to name an
      // extension keeps it.
      for (size_t i = 1; i < fields.size(); ++i) t->emplace("." + base::ToLowerASCII(fields[i]), std::string(fields[0]));
    }
    return t;
  }();
  return *table;
}

template <size_t N>
bool oneOf(const std::array<std::string_view, N>& set, std::string_view value) {
  for (std::string_view item : set) {
    if (item == value) return true;
  }
  return false;
}

bool startsWithFold(std::string_view data, std::string_view prefix) {
  return data.size() >= prefix.size() && base::EqualFold(data.substr(0, prefix.size()), prefix);
}

// The mask must be at least as long as the pattern, as it is indexed by the same i. Where a mask
// byte is 0 the pattern byte must be 0 too, because the masked data is then 0 whatever the file
// holds.
bool matchesMasked(std::string_view data, std::string_view pattern, std::string_view mask) {
  if (data.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pattern[i])) {
      return false;
    }
  }
  return true;
}

// Tab, line feed, form feed, carriage return and escape (0x1B) are left out as they occur in text.
// Bytes from 0x80 up are not binary either, so UTF-8 text passes.
bool isBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

// The order decides: markup, then signatures, then MP4, and only then the search for binary bytes.
// Many signatures hold control bytes themselves, so an earlier search would turn a ZIP or PNG into
// "application/octet-stream". An empty head ends as "text/plain".
std::string sniffContentType(std::string_view head) {
  using namespace std::string_view_literals;
  // Markup: leading white space skipped, tags compared without regard to case and followed by a
  // space or ">".
  size_t start = 0;
  while (start < head.size() && (head[start] == '\t' || head[start] == '\n' || head[start] == '\f' ||
                                 head[start] == '\r' || head[start] == ' ')) {
    ++start;
  }
  const std::string_view markup = head.substr(start);
  static constexpr std::array<std::string_view, 17> kHTMLTags = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",   "<BR",  "<P",   "<!--"};
  for (std::string_view tag : kHTMLTags) {
    // The byte after the tag must exist, so a head that ends right after "<html" is not taken for
    // HTML. This also keeps "<A" from matching "<Abc>".
    if (startsWithFold(markup, tag) && markup.size() > tag.size() &&
        (markup[tag.size()] == ' ' || markup[tag.size()] == '>')) {
      return "text/html";
    }
  }
  if (markup.starts_with("<?xml")) return "text/xml";

  struct Signature {
    std::string_view pattern, mask, type;
  };
  // The sv suffix keeps the zero bytes: built from a plain literal, "RIFF\0\0\0\0WAVE" would stop
  // after four characters. In the RIFF rows the zero mask skips bytes 4 to 7, which differ from
  // file to file. The first matching row wins.
  static const std::array<Signature, 20> kSignatures = {{
      {"%PDF-"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/pdf"},
      {"%!PS-Adobe-"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/postscript"},
      {"\xFE\xFF"sv, "\xFF\xFF"sv, "text/plain"},
      {"\xFF\xFE"sv, "\xFF\xFF"sv, "text/plain"},
      {"\xEF\xBB\xBF"sv, "\xFF\xFF\xFF"sv, "text/plain"},
      {"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
      {"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
      {"\x89PNG\r\n\x1A\n"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/png"},
      {"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, "image/jpeg"},
      {"BM"sv, "\xFF\xFF"sv, "image/bmp"},
      {"RIFF\0\0\0\0WEBPVP"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
      {"\0\0\1\0"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
      {"RIFF\0\0\0\0WAVE"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv, "audio/wave"},
      {"RIFF\0\0\0\0AVI "sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv, "video/avi"},
      {"ID3"sv, "\xFF\xFF\xFF"sv, "audio/mpeg"},
      {"OggS\0"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"},
      {"\x1A\x45\xDF\xA3"sv, "\xFF\xFF\xFF\xFF"sv, "video/webm"},
      {"\x1F\x8B\x08"sv, "\xFF\xFF\xFF"sv, "application/x-gzip"},
      {"PK\x03\x04"sv, "\xFF\xFF\xFF\xFF"sv, "application/zip"},
      {"Rar!\x1A\x07\0"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/x-rar-compressed"},
  }};
  for (const Signature& s : kSignatures) {
    if (matchesMasked(head, s.pattern, s.mask)) return std::string(s.type);
  }
  // An MP4 file starts with its "ftyp" box.
  if (head.size() >= 12 && head.substr(4, 4) == "ftyp") {
    // The first four bytes are the box length, highest byte first: 00 00 00 18 gives 24. The
    // length must be a multiple of 4 and the whole box must lie in `head`, so the same file cut to
    // 20 bytes is not recognised and its zero bytes make it "application/octet-stream".
    const size_t box = (static_cast<unsigned char>(head[0]) << 24) | (static_cast<unsigned char>(head[1]) << 16) |
                       (static_cast<unsigned char>(head[2]) << 8) | static_cast<unsigned char>(head[3]);
    if (box % 4 == 0 && box <= head.size() && head.substr(8, 3) == "mp4") return "video/mp4";
  }
  for (char c : head) {
    if (isBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain";
}

// The name outranks the content: a PNG saved as notes.md is reported as "text/markdown" and never
// opened.
std::string detectArtifactMimeType(const std::string& path) {
  const std::string ext = base::ToLowerASCII(base::Ext(base::Base(path)));
  if (auto it = ownTable().find(ext); it != ownTable().end()) return it->second;
  if (!ext.empty()) {
    if (auto it = systemTable().find(ext); it != systemTable().end()) {
      // Parameters are cut off, so "text/foo;charset=utf-8" becomes "text/foo". Without a
      // semicolon, find gives npos and substr keeps the whole string.
      return std::string(base::TrimSpace(std::string_view(it->second).substr(0, it->second.find(';'))));
    }
  }
  // A final link is not followed and a FIFO does not block the open; a failed open gives the
  // generic type, not an error.
  auto fd = base::OpenFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return "application/octet-stream";
  char buffer[512];
  size_t filled = 0;
  // One read may return fewer bytes than asked for, so reading goes on until 512 bytes are there
  // or a read brings nothing more.
  while (filled < sizeof buffer) {
    const ssize_t n = read(fd->get(), buffer + filled, sizeof buffer - filled);
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  // Needed because sniffContentType would call an empty head "text/plain".
  if (filled == 0) return "application/octet-stream";
  return sniffContentType(std::string_view(buffer, filled));
}

// The added spaces make this a whole-word search: ".htm" matches its own entry and not the start
// of ".html", and ".dra" does not match ".drawio".
bool isDeliverableExtension(std::string_view ext) {
  if (ext.empty()) return false;
  return kDeliverableExtensions.find(" " + std::string(ext) + " ") != std::string_view::npos;
}

bool isIgnoredWorkspaceDir(std::string_view lower_name) { return oneOf(kIgnoredWorkspaceDirs, lower_name); }

bool isIgnoredLockFile(std::string_view lower_name) { return oneOf(kIgnoredLockFiles, lower_name); }

}  // namespace tavoro::relay
