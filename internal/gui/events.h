// The event-stream registry: every connected /api/local/events client has a bounded queue, and a
// broadcast puts one message into each queue without ever waiting, so a slow page cannot stall the
// sender or the other pages.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tavoro::gui {

struct sseMessage {
  std::string Event;
  std::string Data;  // the payload as one line of JSON
};

// "event: <name>\ndata: <payload>\n\n"
std::string sseFrame(const sseMessage& message);

class sseClient {
 public:
  static constexpr size_t kQueueSize = 32;

  sseClient(int64_t id, bool native_notify) : id_(id), native_notify_(native_notify) {}

  int64_t id() const { return id_; }
  // The client shows desktop notifications itself (the app shell).
  bool nativeNotify() const { return native_notify_; }

  // False when the queue is full (the message is dropped for this client) or closed.
  bool TryPush(std::shared_ptr<const sseMessage> message);
  void Close();

  enum class Next { kMessage, kTimeout, kClosed };
  // Waits up to `wait` for the next message; queued messages are handed out before kClosed.
  Next Pop(std::chrono::milliseconds wait, std::shared_ptr<const sseMessage>& out);

 private:
  const int64_t id_;
  const bool native_notify_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<const sseMessage>> queue_;  // one message shared by every queue
  bool closed_ = false;
};

class EventHub {
 public:
  // Registers a new client numbered from 1 up.
  std::shared_ptr<sseClient> Subscribe(bool native_notify);
  // Removes and closes the client when the registry still holds this very client.
  void Unsubscribe(const std::shared_ptr<sseClient>& client);
  // Queues the message for every client without waiting; true when a native_notify client took it
  // (one whose queue is full or closed did not).
  bool Broadcast(std::string_view event, std::string data);
  bool HasNativeNotifyClient() const;
  // Closes every queue and empties the registry (shutdown); open streams then end.
  void CloseAll();
  size_t ClientCount() const;

 private:
  mutable std::mutex mu_;  // sseMu
  int64_t next_id_ = 0;
  std::map<int64_t, std::shared_ptr<sseClient>> clients_;
};

}  // namespace tavoro::gui
