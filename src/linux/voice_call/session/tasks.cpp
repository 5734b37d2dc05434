#include "voice_call/session/tasks.hpp"

namespace voice_call {

void Tasks::abort() {
  for (auto& task : aborts_) task->emit(asio::cancellation_type::terminal);
  aborts_.clear();
}

void Tasks::spawn(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  auto abort = std::make_shared<asio::cancellation_signal>();
  // An aborted task ends with an exception; the tasks report their own
  // failures on the call's error queue, so nothing is left to do with it.
  asio::co_spawn(executor, std::move(task),
                 asio::bind_cancellation_slot(abort->slot(), [abort](std::exception_ptr) {}));
  aborts_.push_back(std::move(abort));
}

}  // namespace voice_call
