// The chat list over 200 chats, some of them long (answers of up to 4 MiB each), against the list of
// the same chats when every one is a single short exchange: the list reads each file's head, so its
// cost follows the number of chats, not their size.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "internal/assistant/store.h"
#include "internal/base/files.h"

namespace {

using namespace tavoro;

constexpr int kChats = 200;
constexpr int kLongChats = 10;
constexpr int kLongMessages = 8;  // 8 answers of 4 MiB: 32 MiB per long chat

std::unique_ptr<assistant::Store> makeStore(bool with_long_chats) {
  char pattern[] = "/tmp/chat_list_bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  auto store = std::move(assistant::Store::New(pattern).value());
  for (int i = 0; i < kChats; ++i) {
    assistant::ChatSession chat;
    chat.ID = "chat_" + std::to_string(i);
    chat.Title = "Chat " + std::to_string(i);
    chat.Engine = "claude-code";
    chat.PermissionMode = "read-only";
    chat.CreatedAt = chat.UpdatedAt = "2026-03-04T10:00:00Z";
    const bool long_chat = with_long_chats && i < kLongChats;
    for (int m = 0; m < (long_chat ? kLongMessages : 1); ++m) {
      assistant::ChatMessage question{"msg_q" + std::to_string(m), "user", "why?", {}, "", "", "", false,
                                      "2026-03-04T10:00:00Z", 0};
      assistant::ChatMessage answer{"msg_a" + std::to_string(m), "assistant",
                                    long_chat ? std::string(4 << 20, 'x') : "because", {}, "claude-code", "done", "",
                                    false, "2026-03-04T10:00:01Z", 5};
      chat.Messages.push_back(question);
      chat.Messages.push_back(answer);
    }
    if (!store->SaveChat(chat)) std::abort();
  }
  return store;
}

void listChats(benchmark::State& state, bool with_long_chats) {
  auto store = makeStore(with_long_chats);
  for (auto _ : state) {
    auto list = store->ListChats();
    if (!list || list->size() != kChats) std::abort();
    benchmark::DoNotOptimize(list);
  }
  (void)base::RemoveAll(store->HomeDir());
}

void BM_ChatListShortChats(benchmark::State& state) { listChats(state, false); }
void BM_ChatListWithLongChats(benchmark::State& state) { listChats(state, true); }

BENCHMARK(BM_ChatListShortChats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatListWithLongChats)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
