#include "voice_call/media/gst_promise.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <memory>

#include "voice_call/media/gst_handles.hpp"

namespace voice_call::gst {

std::string sdp_text(const GstWebRTCSessionDescription* description) {
  CharPtr text(gst_sdp_message_as_text(description->sdp));
  return text ? std::string(text.get()) : std::string();
}

namespace {

using ReplyChannel = asio::experimental::concurrent_channel<void(asio::error_code, Reply)>;

struct PromiseContext {
  std::shared_ptr<ReplyChannel> channel;
  std::string field;  // the description to read from the reply, or empty
  std::atomic<bool> published{false};
  std::atomic<bool> replied{false};
};

std::string error_of(const GstStructure* reply) {
  if (reply == nullptr || !gst_structure_has_field_typed(reply, "error", G_TYPE_ERROR)) return {};
  GError* error = nullptr;
  gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
  std::string text = error != nullptr && error->message != nullptr ? error->message : "";
  if (error != nullptr) g_error_free(error);
  return text.empty() ? "The WebRTC stack reported an error" : text;
}

Reply read_reply(const GstStructure* reply, const std::string& field) {
  if (auto error = error_of(reply); !error.empty()) return {false, error};
  if (field.empty()) return {true, {}};
  GstWebRTCSessionDescription* description = nullptr;
  if (reply != nullptr)
    gst_structure_get(reply, field.c_str(), GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                      nullptr);
  if (description == nullptr) return {false, "The WebRTC stack returned no " + field};
  DescriptionPtr owned(description);
  return {true, sdp_text(description)};
}

void on_promise_changed(GstPromise* promise, gpointer data) {
  auto* context = static_cast<PromiseContext*>(data);
  // Pairs with the store before the signal: the context reached this thread
  // through GLib's locks, which the thread sanitizer cannot see.
  (void)context->published.load(std::memory_order_acquire);
  Reply reply{false, "The WebRTC operation was interrupted"};
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED)
    reply = read_reply(gst_promise_get_reply(promise), context->field);
  context->channel->try_send(asio::error_code{}, std::move(reply));
  // Last touch of the context here: the release below may run on another
  // thread, ordered after this only through GLib's reference count, which
  // the thread sanitizer cannot see; this store is the ordering it can.
  context->replied.store(true, std::memory_order_release);
}

void release_promise_context(gpointer data) {
  auto* context = static_cast<PromiseContext*>(data);
  // A promise dropped unanswered (the stack shutting down) still wakes its waiter.
  if (!context->replied.load(std::memory_order_acquire))
    context->channel->try_send(asio::error_code{},
                               Reply{false, "The WebRTC operation was abandoned"});
  delete context;
}

}  // namespace

asio::awaitable<Reply> run_promise(GstElement* webrtc, const char* signal, gpointer argument,
                                   std::string field) {
  auto channel = std::make_shared<ReplyChannel>(co_await asio::this_coro::executor, 1);
  auto* context = new PromiseContext{channel, std::move(field)};
  GstPromise* promise =
      gst_promise_new_with_change_func(on_promise_changed, context, release_promise_context);
  context->published.store(true, std::memory_order_release);
  g_signal_emit_by_name(webrtc, signal, argument, promise);
  gst_promise_unref(promise);
  auto [ec, reply] =
      co_await channel->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) throw asio::system_error(ec);  // cancelled: the caller is being abandoned
  co_return reply;
}

}  // namespace voice_call::gst
