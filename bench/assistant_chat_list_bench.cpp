// The chat list over 200 chats, some of them long (answers of up to 4 MiB each), against the list of
// the same chats when every one is a single short exchange: the list reads each file's head, so its
// cost follows the number of chats, not their size. Files written before they carried their list
// line are read whole, which the third case shows.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "internal/assistant/store.h"
#include "internal/base/files.h"
#include "internal/base/json.h"

namespace {

using namespace tavoro;

constexpr int kChats = 200;
constexpr int kLongChats = 10;
constexpr int kLongMessages = 8;  // 8 answers of 4 MiB: 32 MiB per long chat

enum class Files { kShort, kLong, kLongWithoutListLine };

std::unique_ptr<assistant::Store> makeStore(Files files) {
  const bool with_long_chats = files != Files::kShort;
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
    if (files == Files::kLongWithoutListLine) {
      const std::string path = store->HomeDir() + "/assistant/chats/" + chat.ID + ".json";
      if (!base::MkdirAll(store->HomeDir() + "/assistant/chats") ||
          !base::WriteFileAtomic(path, base::json::Write(assistant::ChatJSON(chat), {.indent = true}) + "\n")) {
        std::abort();
      }
    } else if (!store->SaveChat(chat)) {
      std::abort();
    }
  }
  return store;
}

void listChats(benchmark::State& state, Files files) {
  auto store = makeStore(files);
  for (auto _ : state) {
    auto list = store->ListChats();
    if (!list || list->size() != kChats) std::abort();
    benchmark::DoNotOptimize(list);
  }
  (void)base::RemoveAll(store->HomeDir());
}

void BM_ChatListShortChats(benchmark::State& state) { listChats(state, Files::kShort); }
void BM_ChatListWithLongChats(benchmark::State& state) { listChats(state, Files::kLong); }
void BM_ChatListOlderFilesWithLongChats(benchmark::State& state) { listChats(state, Files::kLongWithoutListLine); }

BENCHMARK(BM_ChatListShortChats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatListWithLongChats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatListOlderFilesWithLongChats)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
