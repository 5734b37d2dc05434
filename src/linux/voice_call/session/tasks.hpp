// The media tasks of one call. Dropping Tasks aborts every task it started;
// each one then unwinds at its next wait and releases what it holds.
#pragma once

#include <asio.hpp>
#include <memory>
#include <vector>

namespace voice_call {

class Tasks {
 public:
  Tasks() = default;
  // Aborts every task. Call it on the executor the tasks run on.
  ~Tasks() { abort(); }
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Starts `task` on `executor`, which must be the executor Tasks is dropped on
  // (a strand), so that the abort never races the task.
  void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task);
  // Aborts every task started so far, as dropping Tasks does.
  void abort();

 private:
  // Each signal lives as long as its task's completion handler too.
  std::vector<std::shared_ptr<asio::cancellation_signal>> aborts_;
};

}  // namespace voice_call
