/*
 * Keeps the assistant's settings, chats and reports as JSON files below one home folder: a single
 * settings file, and one file per chat or report named after its id. Ids from callers go through
 * sanitizeID before they become part of a path, and saves go through writeJSONAtomic. The public
 * methods that touch files hold mu_ for the whole operation, so a read, change and write cannot
 * mix with another call on the same store. Lists leave out files they cannot read or decode, while
 * fetching a single record returns the error.
 */
#include "internal/assistant/store.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "internal/assistant/store_codec.h"
#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/config/config.h"

namespace tavoro::assistant {
namespace {

namespace json = base::json;

// Runs after a load and again before a save, so neither callers nor the file see a blank time or a
// weekday such as 9, which becomes 5 (Friday). A time that is filled in but invalid, such as
// "24:00", stays as it is.
void normalise(AssistantSettings& s) {
  if (s.DefaultPermission.empty()) s.DefaultPermission = "read-only";
  if (base::TrimSpace(s.DailyReport.Time).empty()) s.DailyReport.Time = "18:00";
  if (base::TrimSpace(s.WeeklyReport.Time).empty()) s.WeeklyReport.Time = "17:30";
  if (s.WeeklyReport.Weekday < 0 || s.WeeklyReport.Weekday > 6) s.WeeklyReport.Weekday = 5;
}

base::Status writeJSONAtomic(const std::string& path, const json::Value& value) {
  // The first save creates the folder. The modes 0700 and 0600 keep folder and file to the user's
  // own account.
  if (auto st = base::MkdirAll(base::Dir(path), 0700); !st) return st;
  // Synced: these are the user's only copy, and a crash must not leave an empty file behind.
  return base::WriteFileAtomic(path, json::Write(value, {.indent = true}) + "\n", {.mode = 0600, .sync = true});
}

// Newer first by the parsed instant; the text decides between equal instants and unreadable ones.
bool newerThan(const std::string& a, const std::string& b) {
  // A text that does not parse counts as the zero time, so it sorts behind later, readable ones.
  const base::Time ta = base::ParseRFC3339(a).value_or(base::Time{});
  const base::Time tb = base::ParseRFC3339(b).value_or(base::Time{});
  if (ta != tb) return ta > tb;
  return a > b;
}
// True only for identical texts: newerThan also orders two spellings of one instant, such as
// "18:00:00Z" and "19:00:00+01:00". Sorting moves on to the second key only then.
bool sameInstant(const std::string& a, const std::string& b) { return !newerThan(a, b) && !newerThan(b, a); }

template <class T, class Decode>
base::Result<std::vector<T>> readRecords(const std::string& dir, Decode&& decode) {
  std::vector<T> out;
  auto entries = base::ListDir(dir);
  if (!entries) {
    // The folder appears with the first save, so a missing one means no records yet and is no
    // error.
    if (base::Is(entries.error(), base::ErrNotExist())) return out;
    return base::Fail(entries.error());
  }
  for (const base::DirEntry& entry : *entries) {
    if (entry.is_dir || !entry.name.ends_with(".json")) continue;
    auto data = base::ReadFile(base::Join({dir, entry.name}));
    if (!data) continue;
    auto value = json::Parse(*data);
    if (!value) continue;
    T record;
    // A record without an id is dropped too, as callers could not fetch or delete it by that id.
    if (!decode(*value, record) || record.ID.empty()) continue;
    out.push_back(std::move(record));
  }
  return out;
}

template <class T, class Decode>
base::Result<T> decodeRecord(const std::string& data, Decode&& decode) {
  auto value = json::Parse(data);
  if (!value) return base::Fail(value.error());
  T record;
  if (auto st = decode(*value, record); !st) return base::Fail(st.error());
  return record;
}

template <class T, class Decode>
base::Result<T> readRecord(const std::string& path, Decode&& decode) {
  auto data = base::ReadFile(path);
  // The read error is passed on unchanged, so a caller can still tell a missing file by
  // ErrNotExist.
  if (!data) return base::Fail(data.error());
  return decodeRecord<T>(*data, decode);
}

// Saves every record of dir that `change` alters. A file that does not read or decode is left as it
// is (the lists leave it out anyway); only a file that holds `word` is decoded, as records can be
// large and this runs at every start.
template <class T, class Decode, class Encode, class Change>
base::Status rewriteRecords(const std::string& dir, std::string_view word, Decode&& decode, Encode&& encode,
                            Change&& change) {
  auto entries = base::ListDir(dir);
  if (!entries) return base::Is(entries.error(), base::ErrNotExist()) ? base::Status{} : base::Fail(entries.error());
  base::Status result;
  for (const base::DirEntry& entry : *entries) {
    if (entry.is_dir || !entry.name.ends_with(".json")) continue;
    const std::string path = base::Join({dir, entry.name});
    auto data = base::ReadFile(path);
    // A plain search of the raw bytes, with the quotes as part of `word`. A match in some other
    // member costs no more than a decode, because `change` looks at the real status and returns
    // false.
    if (!data || data->find(word) == std::string::npos) continue;
    auto record = decodeRecord<T>(*data, decode);
    if (!record || !change(*record)) continue;
    // One failed save does not stop the rest; the first error is the one returned.
    if (auto st = writeJSONAtomic(path, encode(*record)); !st && result) result = st;
  }
  return result;
}

// Enough for a chat file's head: its ids, title, paths, times and list line.
constexpr size_t kChatHeadBytes = 64 * 1024;

// The list line from the head of a chat file that carries one: the members before "messages" (the
// indented file has raw line feeds only between members) closed into an object of their own.
std::optional<ChatSummary> summaryFromHead(const std::string& path) {
  auto head = base::ReadFileHead(path, kChatHeadBytes);
  if (!head) return std::nullopt;
  // Two spaces of indent mark a member of the outermost object, so a deeper "messages" does not
  // match. When the member starts beyond the 64 KiB head, nothing is found and the caller reads
  // the whole file.
  const size_t at = head->find("\n  \"messages\": ");
  if (at == std::string::npos) return std::nullopt;
  std::string text = std::string(base::TrimRightSpace(std::string_view(*head).substr(0, at)));
  if (!text.ends_with(',')) return std::nullopt;
  // The comma before "messages" becomes the closing brace: a head that ends in "message_count": 2,
  // turns into "message_count": 2} and parses by itself.
  text.back() = '}';
  auto value = json::Parse(text);
  // Without the count the file does not carry its list line, and the caller has to work out the
  // summary from the messages.
  if (!value || !value->IsObject() || value->Get("message_count") == nullptr) return std::nullopt;
  ChatSummary summary;
  if (!DecodeChatSummary(*value, summary)) return std::nullopt;
  return summary;
}

// A temporary of a write that was killed before its rename; one still there after a minute is no
// write in progress.
constexpr std::chrono::minutes kStaleTempAge{1};

// Tagged with ErrNotExist, so an id that sanitizeID refuses looks to callers like a record that is
// not there.
base::Error notExist(std::string_view id) {
  return base::Error::Tagged(base::ErrNotExist(), fmt::format("open {}: file does not exist", id));
}

}  // namespace

// Also the starting point of loadSettingsLocked, which decodes the file on top of these values.
// The times and the weekday match what normalise fills in.
AssistantSettings DefaultSettings() {
  AssistantSettings s;
  s.DefaultPermission = "read-only";
  s.AutoSyncMCP = true;
  s.DailyReport.Time = "18:00";
  s.DailyReport.WorkdaysOnly = true;
  s.WeeklyReport.Time = "17:30";
  s.WeeklyReport.Weekday = 5;
  return s;
}

// Eight random bytes give 16 hex digits, as in "chat_" plus 16 digits. They and the underscore
// pass sanitizeID unchanged, so the id is also the file name as long as the prefix passes too. No
// check is made for an existing record.
std::string NewID(std::string_view prefix) {
  return std::string(prefix) + "_" + base::HexEncode(base::RandomBytes(8));
}

std::string sanitizeID(std::string_view id) {
  id = base::TrimSpace(id);
  if (id.empty() || id.find("..") != std::string_view::npos || id.find('/') != std::string_view::npos ||
      id.find('\\') != std::string_view::npos) {
    return "";
  }
  std::string out;
  for (char c : id) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') out += c;
  }
  return out;
}

base::Result<std::unique_ptr<Store>> Store::New(std::string_view home) {
  std::string path(base::TrimSpace(home));
  // A blank home means the configured data home; if that cannot be found, no store is made.
  if (path.empty()) {
    auto data_home = config::HomeDir();
    if (!data_home) return base::Fail(data_home.error());
    path = *data_home;
  }
  return std::unique_ptr<Store>(new Store(base::Clean(path)));
}

// Expects the caller to hold mu_. The settings half of the pair can be used even when the status
// is an error, as it then holds the defaults.
std::pair<AssistantSettings, base::Status> Store::loadSettingsLocked() {
  AssistantSettings settings = DefaultSettings();
  const std::string path = base::Join({home_, "assistant/config.json"});
  auto data = base::ReadFile(path);
  if (!data) {
    // No file yet is the normal first start. Other read errors are reported, so that
    // UpdateSettings does not write defaults over a file it could not read.
    if (base::Is(data.error(), base::ErrNotExist())) return {settings, {}};
    return {settings, base::Fail(data.error())};
  }
  // An empty or blank file holds nothing worth keeping, so it counts as missing and is not moved
  // aside.
  if (base::TrimSpace(*data).empty()) return {settings, {}};
  base::Status decoded;
  if (auto value = json::Parse(*data); !value) {
    decoded = base::Fail(value.error());
  } else {
    decoded = DecodeSettings(*value, settings);
  }
  if (!decoded) {
    // A damaged file would fail every save and stop the schedules: its bytes are kept beside it and
    // the defaults apply until the next save writes a new file.
    const std::string aside =
        base::Join({home_, fmt::format("assistant/config-{:020d}.corrupt", base::UnixNano(base::Now()))});
    // If the file cannot be moved, the error goes to the caller; UpdateSettings then stops and the
    // damaged bytes stay in place.
    if (auto moved = base::Rename(path, aside); !moved) {
      return {DefaultSettings(), base::Fail(base::Wrapf(decoded.error(), "decode {}", path))};
    }
    settingsReset_ = true;
    // Fresh defaults, because a decode that failed halfway may already have changed `settings`.
    return {DefaultSettings(), {}};
  }
  normalise(settings);
  return {settings, {}};
}

// Reports a reset once: reading the flag also clears it, so the next call gives false until
// another damaged file is set aside.
bool Store::TakeSettingsReset() {
  std::lock_guard lock(mu_);
  return std::exchange(settingsReset_, false);
}

std::pair<AssistantSettings, base::Status> Store::LoadSettings() {
  std::lock_guard lock(mu_);
  return loadSettingsLocked();
}

// Load, change and save happen under one lock, so two updates cannot overwrite each other's
// fields. `change` runs with mu_ held and must not call back into the store. The settings returned
// are the normalised ones that were written.
base::Result<AssistantSettings> Store::UpdateSettings(const std::function<void(AssistantSettings&)>& change) {
  std::lock_guard lock(mu_);
  auto [settings, status] = loadSettingsLocked();
  if (!status) return base::Fail(status.error());
  if (change) change(settings);
  normalise(settings);
  if (auto st = writeJSONAtomic(base::Join({home_, "assistant/config.json"}), SettingsJSON(settings)); !st) {
    return base::Fail(st.error());
  }
  return settings;
}

base::Result<std::vector<ChatSummary>> Store::ListChats() {
  std::lock_guard lock(mu_);
  const std::string dir = base::Join({home_, "assistant/chats"});
  std::vector<ChatSummary> out;
  auto entries = base::ListDir(dir);
  if (!entries) {
    if (base::Is(entries.error(), base::ErrNotExist())) return out;
    return base::Fail(entries.error());
  }
  for (const base::DirEntry& entry : *entries) {
    if (entry.is_dir || !entry.name.ends_with(".json")) continue;
    const std::string path = base::Join({dir, entry.name});
    // Tried first because a list needs no messages, and a long chat would otherwise be read and
    // decoded in full.
    std::optional<ChatSummary> summary = summaryFromHead(path);
    if (!summary) {
      // Written before files carried their list line: read whole.
      auto chat = readRecord<ChatSession>(path, DecodeChat);
      if (chat) summary = SummaryOf(*chat);
    }
    if (summary && !summary->ID.empty()) out.push_back(std::move(*summary));
  }
  // Latest update first; chats with the same update time are ordered by their creation, newest
  // first.
  std::sort(out.begin(), out.end(), [](const ChatSummary& a, const ChatSummary& b) {
    if (!sameInstant(a.UpdatedAt, b.UpdatedAt)) return newerThan(a.UpdatedAt, b.UpdatedAt);
    return newerThan(a.CreatedAt, b.CreatedAt);
  });
  return out;
}

base::Result<ChatSession> Store::GetChat(std::string_view id) {
  const std::string safe = sanitizeID(id);
  if (safe.empty()) return base::Fail(notExist(id));
  std::lock_guard lock(mu_);
  return readRecord<ChatSession>(base::Join({home_, "assistant/chats", safe + ".json"}), DecodeChat);
}

base::Status Store::SaveChat(ChatSession chat) {
  const std::string safe = sanitizeID(chat.ID);
  if (safe.empty()) return base::Fail(base::Error("invalid chat id"));
  // The record stores the cleaned id, so the id in the file and the file's name agree. A chat
  // already saved under that id is replaced.
  chat.ID = safe;
  std::lock_guard lock(mu_);
  return writeJSONAtomic(base::Join({home_, "assistant/chats", safe + ".json"}), ChatFileJSON(chat));
}

base::Status Store::DeleteChat(std::string_view id) {
  const std::string safe = sanitizeID(id);
  if (safe.empty()) return base::Fail(notExist(id));
  std::lock_guard lock(mu_);
  auto st = base::Remove(base::Join({home_, "assistant/chats", safe + ".json"}));
  // Deleting a chat that is already gone succeeds, so a repeated delete does no harm. An id that
  // sanitizeID refuses still gives the not-exist error above.
  if (!st && !base::Is(st.error(), base::ErrNotExist())) return st;
  return {};
}

// Marks messages left in "streaming" as "aborted". It cannot tell a leftover from a reply still
// being written, so it belongs before the first run starts.
base::Status Store::AbortStreamingMessages() {
  std::lock_guard lock(mu_);
  return rewriteRecords<ChatSession>(base::Join({home_, "assistant/chats"}), "\"streaming\"", DecodeChat, ChatFileJSON,
                                     [](ChatSession& chat) {
                                       bool changed = false;
                                       for (ChatMessage& m : chat.Messages) {
                                         if (m.Status != "streaming") continue;
                                         m.Status = "aborted";
                                         changed = true;
                                       }
                                       // False keeps rewriteRecords from saving the file again.
                                       return changed;
                                     });
}

// The same for reports: one still "running" becomes "error" with the given message. It too must
// run before new reports start, or it would end those as well.
base::Status Store::EndRunningReports(const std::string& message) {
  std::lock_guard lock(mu_);
  return rewriteRecords<ReportRecord>(base::Join({home_, "reports"}), "\"running\"", DecodeReport, ReportJSON,
                                      [&](ReportRecord& report) {
                                        if (report.Status != "running") return false;
                                        report.Status = "error";
                                        report.Error = message;
                                        return true;
                                      });
}

// Holding mu_ keeps this store's own writes out of the way; the age limit is for writers that do
// not share the lock. Files that are not named like atomic-write temporaries stay.
void Store::SweepStaleTemps() {
  std::lock_guard lock(mu_);
  const base::Time cutoff = base::Now() - kStaleTempAge;
  for (const std::string& dir : {base::Join({home_, "assistant/chats"}), base::Join({home_, "reports"})}) {
    base::RemoveOldEntries(dir, cutoff,
                           [](const base::DirEntry& e) { return !e.is_dir && base::IsAtomicWriteTemp(e.name); });
  }
}

base::Result<std::vector<ReportRecord>> Store::ListReports(std::string_view kind, int limit) {
  std::lock_guard lock(mu_);
  auto reports = readRecords<ReportRecord>(base::Join({home_, "reports"}), DecodeReport);
  if (!reports) return base::Fail(reports.error());
  const std::string filter = base::ToLower(base::TrimSpace(kind));
  std::vector<ReportRecord> out;
  for (ReportRecord& r : *reports) {
    // The kind is compared without regard to case, and a blank filter or "all" lets reports of
    // other kinds through as well.
    if (filter.empty() || filter == "all" || base::EqualFold(r.Kind, filter)) out.push_back(std::move(r));
  }
  std::sort(out.begin(), out.end(), [](const ReportRecord& a, const ReportRecord& b) {
    if (!sameInstant(a.CreatedAt, b.CreatedAt)) return newerThan(a.CreatedAt, b.CreatedAt);
    // The id settles ties, so the order does not depend on how the folder happens to be listed.
    return a.ID > b.ID;
  });
  // Cut after sorting, so the newest reports are the ones that stay. A limit of zero or less means
  // no limit.
  if (limit > 0 && static_cast<size_t>(limit) < out.size()) out.resize(static_cast<size_t>(limit));
  return out;
}

base::Result<ReportRecord> Store::GetReport(std::string_view id) {
  const std::string safe = sanitizeID(id);
  if (safe.empty()) return base::Fail(notExist(id));
  std::lock_guard lock(mu_);
  return readRecord<ReportRecord>(base::Join({home_, "reports", safe + ".json"}), DecodeReport);
}

base::Status Store::SaveReport(ReportRecord report) {
  const std::string safe = sanitizeID(report.ID);
  if (safe.empty()) return base::Fail(base::Error("invalid report id"));
  // As with chats, the id in the file follows the file's name, and saving the same id again
  // replaces the report.
  report.ID = safe;
  std::lock_guard lock(mu_);
  return writeJSONAtomic(base::Join({home_, "reports", safe + ".json"}), ReportJSON(report));
}

base::Status Store::DeleteReport(std::string_view id) {
  const std::string safe = sanitizeID(id);
  if (safe.empty()) return base::Fail(notExist(id));
  std::lock_guard lock(mu_);
  auto st = base::Remove(base::Join({home_, "reports", safe + ".json"}));
  // A report that is already gone counts as deleted; other failures to remove it are returned.
  if (!st && !base::Is(st.error(), base::ErrNotExist())) return st;
  return {};
}

}  // namespace tavoro::assistant
