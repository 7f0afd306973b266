// HttpAnswer fed every way an answer can be cut into receives: whole, at
// every split point, and a byte at a time, each giving the same document.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "net/http_answer.h"

namespace {

constexpr size_t kCapBytes = 64;

// Shape, status line, refused, document.
using Taken = std::tuple<HttpAnswer::Shape, std::string, bool, std::string>;

Taken takeInPieces(const std::vector<std::string_view>& pieces) {
  HttpAnswer answer(kCapBytes);
  for (const std::string_view piece : pieces) answer.take(piece);
  answer.finish();
  return Taken(answer.shape(), answer.statusLine(), answer.refused(), answer.document());
}

TEST(HttpAnswerTest, EveryCutOfAnAnswerGivesTheSameDocument) {
  using Shape = HttpAnswer::Shape;
  const struct {
    const char* name;
    std::string bytes;
    Taken taken;
  } cases[] = {
      {"CR LF head", "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody\r\n", {Shape::Headed, "HTTP/1.1 200 OK", false, "body\r\n"}},
      {"LF head", "HTTP/1.0 203 Fine\nA: b\n\nbody", {Shape::Headed, "HTTP/1.0 203 Fine", false, "body"}},
      {"no headers, no reason", "HTTP/1.0 200\r\n\r\n\r\nx", {Shape::Headed, "HTTP/1.0 200", false, "\r\nx"}},
      {"head ended by the stream", "HTTP/1.1 200 OK\r\nA: b\r\n", {Shape::Headed, "HTTP/1.1 200 OK", false, ""}},
      {"refused status", "HTTP/1.1 403 Forbidden\r\n\r\nno", {Shape::Headed, "HTTP/1.1 403 Forbidden", true, "no"}},
      {"1xx is no success either", "HTTP/1.1 100 Continue\r\n\r\n", {Shape::Headed, "HTTP/1.1 100 Continue", true, ""}},
      {"bare", "host\r\npath\r\n", {Shape::Bare, "", false, "host\r\npath\r\n"}},
      {"bare, version without digits", "HTTP/x.y 200 OK\r\n\r\n", {Shape::Bare, "", false, "HTTP/x.y 200 OK\r\n\r\n"}},
      {"bare, code of four digits", "HTTP/1.1 2000\r\n", {Shape::Bare, "", false, "HTTP/1.1 2000\r\n"}},
      {"document cut at the cap", "HTTP/1.1 200 OK\n\n" + std::string(kCapBytes + 5, 'd'),
       {Shape::Headed, "HTTP/1.1 200 OK", false, std::string(kCapBytes, 'd')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view bytes = c.bytes;
    EXPECT_EQ(takeInPieces({bytes}), c.taken);
    for (size_t at = 0; at <= bytes.size(); ++at) {
      EXPECT_EQ(takeInPieces({bytes.substr(0, at), bytes.substr(at)}), c.taken) << "cut at " << at;
    }
    std::vector<std::string_view> single;
    for (size_t at = 0; at < bytes.size(); ++at) single.push_back(bytes.substr(at, 1));
    EXPECT_EQ(takeInPieces(single), c.taken) << "a byte at a time";
  }
}

TEST(HttpAnswerTest, HeaderBlockIsBoundedHoweverItArrives) {
  const std::string head = "HTTP/1.1 200 OK\r\nX: " + std::string(HttpAnswer::kHeaderBlockMaxBytes, 'x');
  for (const size_t piece : {size_t{1}, size_t{1000}, head.size()}) {
    SCOPED_TRACE(piece);
    HttpAnswer answer(kCapBytes);
    for (size_t at = 0; at < head.size(); at += piece) answer.take(std::string_view(head).substr(at, piece));
    EXPECT_EQ(answer.shape(), HttpAnswer::Shape::Overlong);
    answer.take("\r\n\r\nbody");
    answer.finish();
    EXPECT_TRUE(answer.refused());
    EXPECT_EQ(answer.document(), "");
  }
}

}  // namespace
