#include "lobby-cli/line_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cwchar>

#ifdef LOBBY_CLI_HAVE_LIBEDIT
#include <histedit.h>
#endif

namespace lobby_cli {
namespace {

// Bytes taken from the input per read.
constexpr size_t kInputChunkBytes = 4096;

enum class Ready { Input, Stop };

// Waits for standard input, serving the socket meanwhile.
Ready waitForInput(int socketFd, const LineInput::Serve& serve) {
  for (;;) {
    pollfd waiting[2] = {{STDIN_FILENO, POLLIN, 0}, {socketFd, POLLIN, 0}};
    const int ready = ::poll(waiting, 2, LineInput::kServeSliceMs);
    if (ready < 0 && errno != EINTR) return Ready::Stop;
    if (!serve()) return Ready::Stop;
    if (ready > 0 && waiting[0].revents != 0) return Ready::Input;
  }
}

// Standard input as bytes, cut into lines at line feeds. A last line
// without a line feed counts when the input ends.
class PlainLineInput final : public LineInput {
 public:
  explicit PlainLineInput(bool terminal) : terminal_(terminal) {}

  bool readLines(int socketFd, const Serve& serve, std::vector<std::string>& lines) override {
    while (lines.empty()) {
      if (waitForInput(socketFd, serve) == Ready::Stop) return false;
      char chunk[kInputChunkBytes];
      const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        if (!pending_.empty()) lines.push_back(std::move(pending_));
        pending_.clear();
        return false;
      }
      pending_.append(chunk, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
        lines.push_back(pending_.substr(start, end - start));
        start = end + 1;
      }
      pending_.erase(0, start);
    }
    return true;
  }

  void printLine(FILE* stream, const std::string& text) override { printPlainLine(stream, text); }
  bool interactive() const override { return terminal_; }

 private:
  bool terminal_;
  std::string pending_;
};

#ifdef LOBBY_CLI_HAVE_LIBEDIT
// Lines edited with libedit. Its own character reader is replaced by one
// that serves the socket while it waits, so frames are printed while a
// line is being typed.
class EditedLineInput final : public LineInput {
 public:
  // Lines kept for the up and down keys.
  static constexpr int kHistoryLines = 500;

  explicit EditedLineInput(std::string prompt) : prompt_(std::move(prompt)) {
    std::setlocale(LC_CTYPE, "");
    history_ = ::history_init();
    HistEvent event;
    ::history(history_, &event, H_SETSIZE, kHistoryLines);
    editLine_ = ::el_init("lobby-cli", stdin, stdout, stderr);
    ::el_set(editLine_, EL_CLIENTDATA, this);
    ::el_set(editLine_, EL_PROMPT, &EditedLineInput::promptOf);
    ::el_set(editLine_, EL_EDITOR, "emacs");
    ::el_set(editLine_, EL_HIST, history, history_);
    ::el_set(editLine_, EL_GETCFN, &EditedLineInput::readCharacter);
    ::el_source(editLine_, nullptr);  // the user's ~/.editrc, when there is one
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
      historyFile_ = std::string(home) + "/.lobby_cli_history";
      ::history(history_, &event, H_LOAD, historyFile_.c_str());
    }
  }
  ~EditedLineInput() override {
    if (!historyFile_.empty()) {
      HistEvent event;
      ::history(history_, &event, H_SAVE, historyFile_.c_str());
    }
    ::el_end(editLine_);
    ::history_end(history_);
  }

  bool readLines(int socketFd, const Serve& serve, std::vector<std::string>& lines) override {
    socketFd_ = socketFd;
    serve_ = &serve;
    int count = 0;
    reading_ = true;
    const char* line = ::el_gets(editLine_, &count);
    reading_ = false;
    serve_ = nullptr;
    if (stopped_ || line == nullptr || count <= 0) {
      std::fputc('\n', stdout);  // leave the prompt's line
      return false;
    }
    std::string text(line, static_cast<size_t>(count));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) {
      HistEvent event;
      ::history(history_, &event, H_ENTER, text.c_str());
    }
    lines.push_back(std::move(text));
    return true;
  }

  void printLine(FILE* stream, const std::string& text) override {
    if (!reading_) {
      printPlainLine(stream, text);
      return;
    }
    // Clear the line being typed, print, then draw prompt and line again.
    std::fputs("\r\033[K", stdout);
    std::fflush(stdout);
    printPlainLine(stream, text);
    ::el_set(editLine_, EL_REFRESH);
  }

  bool interactive() const override { return true; }

 private:
  static EditedLineInput* self(EditLine* editLine) {
    void* data = nullptr;
    ::el_get(editLine, EL_CLIENTDATA, &data);
    return static_cast<EditedLineInput*>(data);
  }

  static const char* promptOf(EditLine* editLine) { return self(editLine)->prompt_.c_str(); }

  // One character for libedit: 1 when read, 0 at the end (of the input, or
  // of the session), -1 on an error. Multibyte characters are put together
  // from their bytes by the locale's rules.
  static int readCharacter(EditLine* editLine, wchar_t* character) {
    EditedLineInput& input = *self(editLine);
    std::mbstate_t state{};
    for (;;) {
      if (input.waitForByte() == Ready::Stop) return 0;
      char byte = 0;
      const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0 ? 0 : -1;
      const size_t used = std::mbrtowc(character, &byte, 1, &state);
      if (used == static_cast<size_t>(-2)) continue;  // more bytes of this character follow
      if (used == static_cast<size_t>(-1)) {          // not a character here: take the byte as it is
        *character = static_cast<unsigned char>(byte);
        state = std::mbstate_t{};
      }
      return 1;
    }
  }

  Ready waitForByte() {
    if (serve_ == nullptr) return Ready::Input;
    if (waitForInput(socketFd_, *serve_) == Ready::Stop) {
      stopped_ = true;
      return Ready::Stop;
    }
    return Ready::Input;
  }

  std::string prompt_;
  // Kept from one run to the next; empty without a home folder.
  std::string historyFile_;
  History* history_ = nullptr;
  EditLine* editLine_ = nullptr;
  int socketFd_ = -1;
  const Serve* serve_ = nullptr;
  bool reading_ = false;
  bool stopped_ = false;
};
#endif

}  // namespace

void printPlainLine(FILE* stream, const std::string& text) {
  std::fputs(text.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

std::unique_ptr<LineInput> LineInput::forStandardInput(const std::string& prompt) {
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
#ifdef LOBBY_CLI_HAVE_LIBEDIT
  if (terminal) return std::make_unique<EditedLineInput>(prompt);
#else
  (void)prompt;
#endif
  return std::make_unique<PlainLineInput>(terminal);
}

}  // namespace lobby_cli
