// An unbounded channel with many senders and one receiver. The receiver sees
// the channel closed once every sender is gone; senders fail once the
// receiver is gone, with the text "sending on a closed channel". A receiver
// that waits elsewhere (an asynchronous task) can be told of each arrival.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "platform/result.hpp"

namespace platform {

inline constexpr const char* closed_channel_text = "sending on a closed channel";

namespace detail {
template <class T>
struct ChannelState {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool interrupted = false;
  std::function<void()> watcher;  // called under the lock: it must not use the channel
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    std::lock_guard guard(state_->lock);
    ++state_->senders;
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      Sender copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { close(); }

  Status send(T value) const {
    if (!state_) return error(closed_channel_text);
    {
      std::lock_guard guard(state_->lock);
      if (!state_->receiver_alive) return error(closed_channel_text);
      state_->queue.push_back(std::move(value));
      if (state_->watcher) state_->watcher();
    }
    state_->ready.notify_one();
    return {};
  }

  // Drops this sending end.
  void close() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard guard(state_->lock);
      last = --state_->senders == 0;
      if (last && state_->watcher) state_->watcher();
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

struct Empty {};
struct Closed {};

template <class T>
class Receiver {
 public:
  using Polled = std::variant<T, Empty, Closed>;

  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits for the next value; none once the channel is closed and drained,
  // or once interrupt() was called.
  std::optional<T> receive() {
    std::unique_lock guard(state_->lock);
    state_->ready.wait(guard, [&] {
      return !state_->queue.empty() || state_->senders == 0 || state_->interrupted;
    });
    if (state_->queue.empty() || state_->interrupted) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  Polled try_receive() {
    std::lock_guard guard(state_->lock);
    if (!state_->queue.empty()) {
      T value = std::move(state_->queue.front());
      state_->queue.pop_front();
      return Polled(std::in_place_index<0>, std::move(value));
    }
    if (state_->senders == 0) return Closed{};
    return Empty{};
  }

  // Makes a waiting or later receive() return none, from any thread, without
  // holding a sending end (which would keep the channel open).
  std::function<void()> interrupter() {
    return [weak = std::weak_ptr<detail::ChannelState<T>>(state_)] {
      if (auto state = weak.lock()) {
        {
          std::lock_guard guard(state->lock);
          state->interrupted = true;
        }
        state->ready.notify_all();
      }
    };
  }

  // `notify` is called after every value sent and when the last sender
  // goes, on the sender's thread, with the channel locked: it must only
  // signal (never use the channel). An empty function stops the calls; once
  // watch() returns, the previous function (returned) is never called again.
  std::function<void()> watch(std::function<void()> notify) {
    std::lock_guard guard(state_->lock);
    return std::exchange(state_->watcher, std::move(notify));
  }

  // Drops the receiving end; queued values are discarded.
  void close() {
    if (!state_) return;
    {
      std::lock_guard guard(state_->lock);
      state_->receiver_alive = false;
      state_->queue.clear();
    }
    state_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// Watches a receiver while it lives, then hands the watch back to whoever
// watched before, so that a task can watch for a while inside another's watch.
template <class T>
class Watch {
 public:
  Watch(Receiver<T>& receiver, std::function<void()> notify)
      : receiver_(receiver), previous_(receiver.watch(std::move(notify))) {}
  ~Watch() { receiver_.watch(std::move(previous_)); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  Receiver<T>& receiver_;
  std::function<void()> previous_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace platform
