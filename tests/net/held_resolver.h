// HeldResolver: a NameResolver for tests whose look-ups wait until the test
// answers them, as a name service that takes as long as the test likes.
// An answer goes through a timer of the look-up's loop, due at once, as
// the server's resolver hands its answers back; an abandoned look-up is
// never answered. Header-only; one thread.
#pragma once

#include <arpa/inet.h>

#include <memory>
#include <string>
#include <vector>

#include "net/event_loop.h"
#include "net/name_resolver.h"

class HeldResolver final : public NameResolver {
 public:
  std::unique_ptr<NameLookup> lookUp(const std::string& host, EventLoop& loop, Answer answer) override {
    auto pending = std::make_shared<Pending>(Pending{host, &loop, std::move(answer)});
    pending_.push_back(pending);
    hosts_.push_back(host);
    return std::make_unique<Held>(pending);
  }

  // Answers every look-up still held: found at dotted, or not found when
  // dotted is empty. The answers run in the loop's next timers.
  void release(const std::string& dotted = "127.0.0.1") {
    in_addr address{};
    const bool found = !dotted.empty() && ::inet_pton(AF_INET, dotted.c_str(), &address) == 1;
    for (const auto& pending : pending_) {
      if (pending->abandoned || !pending->answer) continue;
      pending->loop->runAfter(0, [pending, found, address] {
        if (pending->abandoned || !pending->answer) return;
        auto answer = std::move(pending->answer);
        pending->answer = nullptr;
        answer(found, address);
      });
    }
    pending_.clear();
  }

  // Look-ups held and not abandoned.
  int held() const {
    int count = 0;
    for (const auto& pending : pending_) count += pending->abandoned ? 0 : 1;
    return count;
  }
  // Every host asked for, in order.
  const std::vector<std::string>& hosts() const { return hosts_; }

 private:
  struct Pending {
    std::string host;
    EventLoop* loop;
    Answer answer;
    bool abandoned = false;
  };
  struct Held final : NameLookup {
    explicit Held(std::shared_ptr<Pending> lookUp) : pending(std::move(lookUp)) {}
    ~Held() override { pending->abandoned = true; }
    std::shared_ptr<Pending> pending;
  };

  std::vector<std::shared_ptr<Pending>> pending_;
  std::vector<std::string> hosts_;
};
