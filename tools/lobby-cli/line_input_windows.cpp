// LineInput on Windows: plain lines, no editing (libedit does not build
// for MinGW). Standard input cannot join a wait on a socket or a pipe
// there, so a reader thread takes it line by line, and readLines() serves
// the connection every kWindowsServeSliceMs while it waits for a line.
// The reader stays blocked in its read at the end; the process's exit
// ends it.
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <io.h>
#include <mutex>
#include <thread>

#include "lobby-cli/line_input.h"

namespace lobby_cli {
namespace {

// Bytes taken from the input per read.
constexpr DWORD kInputChunkBytes = 4096;
// The connection is served this often while a line is awaited, so what
// the server sends shows up soon on the console.
constexpr int kWindowsServeSliceMs = 50;

// What the reader thread hands over; shared, as the thread may outlive
// the input at the process's end.
struct ReadLines {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::string> lines;
  bool ended = false;

  void hand(std::vector<std::string>& complete, bool end) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.insert(lines.end(), complete.begin(), complete.end());
    complete.clear();
    ended = ended || end;
    arrived.notify_one();
  }
};

// The reader thread: lines cut at line feeds, a carriage return before
// one dropped; a last line without a line feed counts at the end.
void readAll(const std::shared_ptr<ReadLines>& shared) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  std::string pending;
  std::vector<std::string> complete;
  char chunk[kInputChunkBytes];
  DWORD got = 0;
  while (::ReadFile(input, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    pending.append(chunk, got);
    size_t start = 0;
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
      size_t stop = end;
      if (stop > start && pending[stop - 1] == '\r') --stop;
      complete.push_back(pending.substr(start, stop - start));
      start = end + 1;
    }
    pending.erase(0, start);
    shared->hand(complete, false);
  }
  if (!pending.empty()) complete.push_back(pending);
  shared->hand(complete, true);
}

class ThreadedLineInput final : public LineInput {
 public:
  explicit ThreadedLineInput(bool terminal) : terminal_(terminal), shared_(std::make_shared<ReadLines>()) {
    std::thread([shared = shared_] { readAll(shared); }).detach();
  }

  bool readLines(int /*socketFd*/, const Serve& serve, std::vector<std::string>& lines) override {
    ReadLines& shared = *shared_;
    std::unique_lock<std::mutex> lock(shared.mutex);
    while (shared.lines.empty() && !shared.ended) {
      shared.arrived.wait_for(lock, std::chrono::milliseconds(kWindowsServeSliceMs));
      lock.unlock();
      const bool goOn = serve();
      lock.lock();
      if (!goOn) return false;
    }
    lines.assign(shared.lines.begin(), shared.lines.end());
    shared.lines.clear();
    return !shared.ended;
  }

  void printLine(FILE* stream, const std::string& text) override { printPlainLine(stream, text); }
  bool interactive() const override { return terminal_; }

 private:
  bool terminal_;
  std::shared_ptr<ReadLines> shared_;
};

}  // namespace

void printPlainLine(FILE* stream, const std::string& text) {
  std::fputs(text.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

std::unique_ptr<LineInput> LineInput::forStandardInput(const std::string& /*prompt*/) {
  return std::make_unique<ThreadedLineInput>(::_isatty(::_fileno(stdin)) != 0);
}

}  // namespace lobby_cli
