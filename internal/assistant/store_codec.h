// Decoders of the assistant's stored records (store_records.cpp).
#pragma once

#include "internal/assistant/store.h"

namespace tavoro::assistant {

base::Status DecodeSettings(const base::json::Value& value, AssistantSettings& settings);
base::Status DecodeChat(const base::json::Value& value, ChatSession& chat);
base::Status DecodeReport(const base::json::Value& value, ReportRecord& report);

}  // namespace tavoro::assistant
