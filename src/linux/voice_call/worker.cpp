#include "voice_call/worker.hpp"

#include <pthread.h>

#include <exception>

#include "platform/flags.hpp"
#include "platform/wakeup.hpp"

namespace voice_call {

namespace {

using Clock = std::chrono::steady_clock;

struct Handler {
  View& view;
  WorkerServices& services;

  asio::awaitable<After> operator()(const TestMic&) {
    co_await services.test_microphone(view);
    co_return After::poll_step;
  }
  asio::awaitable<After> operator()(const TestSpeaker&) {
    co_await services.test_speaker(view);
    co_return After::poll_step;
  }
  asio::awaitable<After> operator()(const Call& c) { co_return co_await services.call(view, c); }
  asio::awaitable<After> operator()(const Answer& c) {
    co_return co_await services.answer(view, c);
  }
  asio::awaitable<After> operator()(const Decline&) {
    co_await services.decline(view);
    co_return After::poll_step;
  }
  asio::awaitable<After> operator()(const Mute& c) {
    view.update([&](ViewFields& f) { f.muted = c.muted; });
    co_return After::poll_step;
  }
  asio::awaitable<After> operator()(const Quit&) { co_return After::stop; }
  asio::awaitable<After> operator()(const Hangup&) { co_return After::poll_step; }
};

}  // namespace

namespace {

// The main loop, until something stops it.
asio::awaitable<void> run_loop(CommandReceiver& receiver, View& view, WorkerServices& services) {
  // The first tick polls at once.
  auto last_poll = Clock::now() - 1s;
  Handler handle{view, services};

  // Between ticks the worker sleeps until a command arrives or the next poll
  // is due: it sees each command as soon as a 40 ms tick would have, without
  // waking 25 times a second while idle. Every way of quitting also sends
  // Quit or closes the channel, so the quit flag is seen as soon, too.
  auto arrival = std::make_shared<platform::Wakeup>(co_await asio::this_coro::executor);
  platform::Watch<Command> watching(receiver, [arrival] { arrival->signal(); });

  for (;;) {
    if (platform::quitting()) co_return;
    bool handled = false;
    for (;;) {
      auto polled = receiver.try_receive();
      if (std::holds_alternative<platform::Closed>(polled)) co_return;
      if (std::holds_alternative<platform::Empty>(polled)) break;
      handled = true;
      After next = co_await std::visit(handle, std::get<Command>(polled));
      if (next == After::stop) co_return;
      if (next == After::poll_step) break;
      // After pass: straight back to the channel, without polling or sleeping.
      if (platform::quitting()) co_return;
    }
    if (Clock::now() - last_poll > poll_interval) {
      last_poll = Clock::now();
      co_await services.poll(view);
    }
    // Commands queued behind the one just handled signalled their arrival
    // before it was taken, so a wait now would not end before the next poll:
    // a burst of idle mutes took a poll interval each.
    if (!handled) co_await arrival->wait_until(last_poll + poll_interval);
  }
}

}  // namespace

asio::awaitable<platform::Status> worker(CommandReceiver& receiver, View& view,
                                         WorkerServices& services) {
  if (auto prepared = services.prepare_identity(); !prepared) co_return prepared;
  view.update([](ViewFields& f) {
    f.busy = false;
    f.ready = true;
    f.status = ready_text;
  });
  co_await run_loop(receiver, view, services);
  co_await services.stop();
  co_return platform::Status{};
}

std::thread start(CommandReceiver receiver, View& view, ServicesFactory make_services) {
  return std::thread([receiver = std::move(receiver), &view,
                      make_services = std::move(make_services)]() mutable {
    ::pthread_setname_np(::pthread_self(), "call-worker");
    std::string failure;
    try {
      platform::Runtime runtime(0, "call-runtime");
      auto services = make_services(runtime, receiver);
      // On a strand: the worker awaits requests and timers side by side
      // (`a || b`), and Asio requires the cancellation of the loser and the
      // loser's own completion to run one at a time. On the bare pool they
      // ran on two threads at once, and the cancellation handler was used
      // after the completion had freed it.
      auto result = runtime.block_on(asio::make_strand(runtime.executor()),
                                     worker(receiver, view, *services));
      if (!result) failure = result.message();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure.empty()) show(view, "Failed: " + failure);
  });
}

}  // namespace voice_call
