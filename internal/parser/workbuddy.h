// WorkBuddy and CodeBuddy hook calls (one agent, "workbuddy"): a prompt event from the payload, a turn
// event from the payload and the transcript's new entries, with the provider's usage counted once per
// message; and the entry readers that the history reader shares.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/model/event.h"
#include "internal/parser/extract.h"
#include "internal/parser/parse.h"

namespace tavoro::parser {

base::Status parseWorkBuddy(std::string_view event_name, const base::json::Object& payload, base::Time now,
                            ParseResult& result, const ParseInput& input);

// The entry's role in lower case: "role" for a "message" entry, else the first non-blank of "type"
// and "role". "" for a missing entry.
std::string WorkBuddyEntryRole(const base::json::Object* entry);

// True when the entry, or its providerData, carries "isMeta": true (the boolean only).
bool IsWorkBuddyMetaMessage(const base::json::Object* entry);

// A string trimmed, or the texts of a content list's text blocks joined by line feeds; else "".
std::string ExtractWorkBuddyText(const base::json::Value* value);

// The usage of one provider record (its "rawUsage", else "usage"), with cached prompt tokens taken
// out of the input; normalised.
model::TokenUsage ExtractWorkBuddyUsage(const base::json::Object* provider_data);

// Adds the provider record's usage to `total`, at most once per message id.
using MessageIDSet = std::set<std::string, std::less<>>;
void AddWorkBuddyProviderUsage(const base::json::Object* provider_data, MessageIDSet& counted,
                               model::TokenUsage& total);

// The sum over a list's object elements of firstInt64 with `keys`; 0 for anything but a list.
int64_t extractDetailSliceInt64(const base::json::Value* value, Keys keys);

}  // namespace tavoro::parser
