// The server's name resolver on a real event loop: answers come from the
// loop, never from within lookUp(); a name is looked up on a thread of its
// own; an abandoned look-up is never answered, also when its thread ends
// later (the sanitizers would see a use of freed state).
#include <arpa/inet.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/event_loop.h"
#include "net/threaded_name_resolver.h"

namespace {

// Loop steps of at most 10 ms each; a look-up of "localhost" reads
// /etc/hosts and needs far fewer.
constexpr int kStepLimit = 500;
constexpr int64_t kStepMicroseconds = 10000;

struct Result {
  bool found = false;
  std::string dotted;
};

class NameResolverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(loop_.open()); }

  std::unique_ptr<NameLookup> lookUp(const std::string& host, std::optional<Result>& result) {
    return resolver_.lookUp(host, loop_, [&result](bool found, in_addr address) {
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &address, text, sizeof text);
      result = Result{found, found ? text : ""};
    });
  }

  // Runs the loop until result is set or the step limit is reached.
  void runUntil(const std::optional<Result>& result) {
    for (int step = 0; step < kStepLimit && !result.has_value(); ++step) loop_.runOnce(kStepMicroseconds);
  }

  EventLoop loop_;
  ThreadedNameResolver resolver_;
};

TEST_F(NameResolverTest, AnswersComeFromTheLoop) {
  const struct {
    const char* host;
    bool found;
    const char* dotted;
  } cases[] = {
      {"127.0.0.7", true, "127.0.0.7"},
      {"localhost", true, "127.0.0.1"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    std::optional<Result> result;
    const auto lookup = lookUp(c.host, result);
    EXPECT_FALSE(result.has_value()) << "never answered from within lookUp()";
    runUntil(result);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->found, c.found);
    EXPECT_EQ(result->dotted, c.dotted);
  }
  EXPECT_EQ(loop_.timers().size(), 0u) << "a finished look-up leaves no timer";
}

TEST_F(NameResolverTest, AbandonedLookUpIsNeverAnswered) {
  std::optional<Result> result;
  auto lookup = lookUp("localhost", result);
  lookup.reset();
  EXPECT_EQ(loop_.timers().size(), 0u);
  // The thread ends meanwhile and drops the last share of its result.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < until) loop_.runOnce(kStepMicroseconds);
  EXPECT_FALSE(result.has_value());

  // A look-up that the resolver itself outlives is answered as usual.
  std::optional<Result> later;
  {
    ThreadedNameResolver shortLived;
    lookup = shortLived.lookUp("localhost", loop_, [&later](bool found, in_addr) { later = Result{found, ""}; });
  }
  runUntil(later);
  ASSERT_TRUE(later.has_value());
  EXPECT_TRUE(later->found);
}

}  // namespace
