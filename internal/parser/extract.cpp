#include "internal/parser/extract.h"

#include <cmath>

#include "internal/base/text.h"

namespace tavoro::parser {

namespace json = base::json;

namespace {

const json::Value* member(const json::Object* obj, std::string_view key) {
  return obj == nullptr ? nullptr : obj->Find(key);
}

void addTextElements(const json::Value& list, std::vector<std::string>& out) {
  for (const json::Value& element : list.AsArray()) {
    if (element.IsString()) AddUnique(out, element.AsString());
  }
}

}  // namespace

std::string FirstStr(const json::Object* obj, Keys keys) {
  for (std::string_view key : keys) {
    const json::Value* v = member(obj, key);
    if (v == nullptr || !v->IsString()) continue;
    std::string_view trimmed = base::TrimSpace(v->AsString());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "";
}

std::vector<std::string> FirstSliceStr(const json::Object* obj, Keys keys) {
  for (std::string_view key : keys) {
    const json::Value* v = member(obj, key);
    if (v == nullptr || !v->IsArray()) continue;
    std::vector<std::string> out;
    for (const json::Value& element : v->AsArray()) {
      if (!element.IsString()) continue;
      std::string_view trimmed = base::TrimSpace(element.AsString());
      if (!trimmed.empty()) out.emplace_back(trimmed);
    }
    if (!out.empty()) return out;
  }
  return {};
}

std::optional<int64_t> Int64Val(const json::Value& value) {
  if (!value.IsNumber()) return std::nullopt;
  if (auto exact = value.Int64()) return exact;
  auto d = value.Double();
  if (!d || !std::isfinite(*d)) return std::nullopt;
  double truncated = std::trunc(*d);
  // 2^63 is exactly representable; anything at or beyond it is not a count.
  if (truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(truncated);
}

int64_t firstInt64(const json::Object* obj, Keys keys) {
  for (std::string_view key : keys) {
    const json::Value* v = member(obj, key);
    if (v == nullptr) continue;
    if (auto n = Int64Val(*v)) return *n;
  }
  return 0;
}

const json::Object* MapVal(const json::Object* obj, Keys keys) {
  for (std::string_view key : keys) {
    const json::Value* v = member(obj, key);
    if (v != nullptr && v->IsObject()) return &v->AsObject();
  }
  return nullptr;
}

std::string strVal(const json::Value* value) {
  if (value == nullptr || !value->IsString()) return "";
  return std::string(base::TrimSpace(value->AsString()));
}

void AddUnique(std::vector<std::string>& list, std::string_view item) {
  std::string_view trimmed = base::TrimSpace(item);
  if (trimmed.empty()) return;
  for (const std::string& existing : list) {
    if (existing == trimmed) return;
  }
  list.emplace_back(trimmed);
}

void UniqueTexts::Add(std::string_view item) {
  std::string_view trimmed = base::TrimSpace(item);
  if (trimmed.empty()) return;
  auto [it, inserted] = seen_.emplace(trimmed);
  if (inserted) items_.push_back(*it);
}

std::vector<std::string> UniqueTexts::Take() {
  seen_.clear();
  return std::move(items_);
}

model::TokenUsage ExtractUsage(const json::Object* obj) {
  model::TokenUsage u;
  if (obj == nullptr) return u;
  u.InputTokens = firstInt64(obj, {"input_tokens", "inputTokens", "prompt_tokens", "promptTokens"});
  u.OutputTokens = firstInt64(obj, {"output_tokens", "outputTokens", "completion_tokens", "completionTokens"});
  u.CacheReadTokens = firstInt64(obj, {"cache_read_tokens", "cache_read_input_tokens", "cached_input_tokens",
                                       "cacheReadTokens", "cacheReadInputTokens"});
  u.CacheCreationTokens = firstInt64(obj, {"cache_creation_tokens", "cache_creation_input_tokens",
                                           "cache_write_input_tokens", "cacheCreationTokens",
                                           "cacheCreationInputTokens"});
  u.ReasoningTokens = firstInt64(obj, {"reasoning_tokens", "reasoning_output_tokens", "reasoningTokens",
                                       "reasoningOutputTokens"});
  u.TotalTokens = firstInt64(obj, {"total_tokens", "totalTokens"});
  return u;
}

bool HasAnyToken(const model::TokenUsage& u) {
  return u.InputTokens > 0 || u.OutputTokens > 0 || u.CacheReadTokens > 0 || u.CacheCreationTokens > 0 ||
         u.ReasoningTokens > 0 || u.TotalTokens > 0;
}

void ExtractFilesFromValue(const json::Value& value, std::vector<std::string>& files) {
  if (value.IsString()) {
    std::string_view text = base::TrimSpace(value.AsString());
    if (!text.starts_with("{")) return;
    auto decoded = json::Parse(text);
    if (decoded && decoded->IsObject()) ExtractFilesFromValue(*decoded, files);
    return;
  }
  if (!value.IsObject()) return;
  const json::Object& obj = value.AsObject();
  for (std::string_view key :
       {"file_path", "filePath", "path", "TargetFile", "target_file", "AbsolutePath", "notebook_path", "file"}) {
    if (const std::string* s = value.GetString(key)) AddUnique(files, *s);
  }
  for (std::string_view key : {"paths", "files", "TargetFiles"}) {
    const json::Value* v = obj.Find(key);
    if (v != nullptr && v->IsArray()) addTextElements(*v, files);
  }
}

std::string_view StripBOM(std::string_view data) {
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  return data;
}

}  // namespace tavoro::parser
