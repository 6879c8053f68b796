#include "internal/gui/events.h"

#include <fmt/format.h>

namespace tavoro::gui {

std::string sseFrame(const sseMessage& message) {
  return fmt::format("event: {}\ndata: {}\n\n", message.Event, message.Data);
}

bool sseClient::TryPush(std::shared_ptr<const sseMessage> message) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || queue_.size() >= kQueueSize) return false;
    queue_.push_back(std::move(message));
  }
  cv_.notify_one();
  return true;
}

void sseClient::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

sseClient::Next sseClient::Pop(std::chrono::milliseconds wait, std::shared_ptr<const sseMessage>& out) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, wait, [this] { return closed_ || !queue_.empty(); });
  if (!queue_.empty()) {
    out = std::move(queue_.front());
    queue_.pop_front();
    return Next::kMessage;
  }
  return closed_ ? Next::kClosed : Next::kTimeout;
}

std::shared_ptr<sseClient> EventHub::Subscribe(bool native_notify) {
  std::lock_guard lock(mu_);
  auto client = std::make_shared<sseClient>(++next_id_, native_notify);
  clients_[client->id()] = client;
  return client;
}

void EventHub::Unsubscribe(const std::shared_ptr<sseClient>& client) {
  std::lock_guard lock(mu_);
  auto it = clients_.find(client->id());
  if (it == clients_.end() || it->second != client) return;
  clients_.erase(it);
  client->Close();
}

bool EventHub::Broadcast(std::string_view event, std::string data) {
  auto message = std::make_shared<const sseMessage>(sseMessage{std::string(event), std::move(data)});
  std::lock_guard lock(mu_);
  bool native_notify_took_it = false;
  for (const auto& [id, client] : clients_) {
    if (client->TryPush(message) && client->nativeNotify()) native_notify_took_it = true;
  }
  return native_notify_took_it;
}

bool EventHub::HasNativeNotifyClient() const {
  std::lock_guard lock(mu_);
  for (const auto& [id, client] : clients_) {
    if (client->nativeNotify()) return true;
  }
  return false;
}

void EventHub::CloseAll() {
  std::lock_guard lock(mu_);
  for (const auto& [id, client] : clients_) client->Close();
  clients_.clear();
}

size_t EventHub::ClientCount() const {
  std::lock_guard lock(mu_);
  return clients_.size();
}

}  // namespace tavoro::gui
