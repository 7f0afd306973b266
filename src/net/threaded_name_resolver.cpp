// Look-ups on threads of their own, fetched by a timer of the loop.
#include "net/threaded_name_resolver.h"

#include <mutex>
#include <utility>

#include "common/socket_address.h"
#include "common/worker_thread.h"
#include "net/event_loop.h"
#include "net/socket_calls.h"

namespace {

// What the thread and the look-up share; the last of the two frees it.
struct SharedResult {
  std::mutex mutex;
  bool done = false;
  bool found = false;
  in_addr address{};
};

class ThreadLookup final : public NameLookup {
 public:
  ThreadLookup(EventLoop& loop, NameResolver::Answer answer, std::shared_ptr<SharedResult> result)
      : loop_(loop), answer_(std::move(answer)), result_(std::move(result)) {
    timer_ = loop_.runAfter(0, [this] { poll(); });
  }
  ~ThreadLookup() override { loop_.cancel(timer_); }

 private:
  void poll() {
    timer_ = 0;
    bool found = false;
    in_addr address{};
    {
      std::lock_guard lock(result_->mutex);
      if (!result_->done) {
        timer_ = loop_.runAfter(ThreadedNameResolver::kPollIntervalMs, [this] { poll(); });
        return;
      }
      found = result_->found;
      address = result_->address;
    }
    // The answer may destroy this look-up: nothing of it is touched after.
    NameResolver::Answer answer = std::move(answer_);
    answer(found, address);
  }

  EventLoop& loop_;
  NameResolver::Answer answer_;
  std::shared_ptr<SharedResult> result_;
  TimerId timer_ = 0;
};

}  // namespace

std::unique_ptr<NameLookup> ThreadedNameResolver::lookUp(const std::string& host, EventLoop& loop, Answer answer) {
  auto result = std::make_shared<SharedResult>();
  in_addr dotted{};
  if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
    result->done = true;
    result->found = true;
    result->address = dotted;
    return std::make_unique<ThreadLookup>(loop, std::move(answer), std::move(result));
  }
  const bool started = startDetachedThread([result, host] {
    in_addr address{};
    const bool found = resolveIpv4(host, address);
    std::lock_guard lock(result->mutex);
    result->done = true;
    result->found = found;
    result->address = address;
  });
  // No thread to be had: the name counts as not found, and the caller
  // logs it so.
  if (!started) result->done = true;
  return std::make_unique<ThreadLookup>(loop, std::move(answer), std::move(result));
}
