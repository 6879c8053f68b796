// Decoders of the assistant's stored records (store_records.cpp).
#pragma once

#include "internal/assistant/store.h"

namespace tavoro::assistant {

base::Status DecodeSettings(const base::json::Value& value, AssistantSettings& settings);
base::Status DecodeChat(const base::json::Value& value, ChatSession& chat);
base::Status DecodeReport(const base::json::Value& value, ReportRecord& report);

// A chat file: the chat with its list line (`message_count`, `last_message`) ahead of its messages,
// so the chat list reads only the file's head.
base::json::Value ChatFileJSON(const ChatSession& chat);
ChatSummary SummaryOf(const ChatSession& chat);
// The list line from a chat file's head.
base::Status DecodeChatSummary(const base::json::Value& value, ChatSummary& summary);

}  // namespace tavoro::assistant
