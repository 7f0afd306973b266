// HttpAnswer: a web host's answer to a document request, taken in as its
// bytes arrive, in pieces of any size.
//
// An answer that begins with an HTTP status line ("HTTP/1.1 200 OK") has
// its status line and header block, up to and with the empty line that ends
// them, taken off; what follows is the document. An answer without one (a
// host that answers the one-line request form with the bare document) is
// the document as a whole. Line ends may be CR LF or LF alone. Whether a
// status line leads is known after its first 13 bytes, or at the end of the
// stream when fewer came.
//
// The header block is bounded by kHeaderBlockMaxBytes and the document by
// the cap given to the constructor: bytes beyond the cap are dropped, and a
// header block longer than its bound makes the answer overlong, which takes
// no further bytes. Memory: at most both bounds. Owned by the fetch in
// progress; single thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class HttpAnswer {
 public:
  // A master list's header block is a few hundred bytes (a status line and
  // a handful of headers); a host that sends more is no master list's.
  static constexpr size_t kHeaderBlockMaxBytes = 8 * 1024;

  enum class Shape {
    Undecided,  // too few bytes yet to tell whether a status line leads
    Bare,       // no status line: every byte is the document
    InHead,     // a status line leads; its header block has not ended yet
    Headed,     // status line and header block taken off
    Overlong,   // the header block passed kHeaderBlockMaxBytes
  };

  explicit HttpAnswer(size_t documentMaxBytes) : documentMaxBytes_(documentMaxBytes) {}

  // Takes the next bytes of the answer. Cost: one copy of them, and a scan
  // of the new bytes for the end of the header block.
  void take(std::string_view bytes);
  // The stream has ended (the host closed, or the wait for it ended): an
  // undecided start is judged on what came, and a header block that never
  // reached its empty line ends here, with an empty document.
  void finish();

  Shape shape() const { return shape_; }
  // The status line without its line end; empty before the head has ended
  // and when no status line leads.
  const std::string& statusLine() const { return statusLine_; }
  // Headed with a status other than 2xx, or Overlong: no document to use.
  bool refused() const;
  // The document so far (for a refused status too: the host's own page).
  std::string& document() { return document_; }
  // Bytes of the document were dropped beyond its cap.
  bool cut() const { return cut_; }

 private:
  // Appends to the document up to its cap.
  void keep(std::string_view bytes);
  // Judges held_ once enough of it is known; the part of it past the head
  // goes to the document.
  void judgeHeld(bool ended);
  // Ends the head at held_[0, end) and keeps what follows.
  void endHead(size_t end);

  size_t documentMaxBytes_;
  Shape shape_ = Shape::Undecided;
  // The start of the answer while Undecided or InHead.
  std::string held_;
  // Where the search for the head's end goes on in held_.
  size_t scannedTo_ = 0;
  std::string statusLine_;
  int status_ = 0;
  std::string document_;
  bool cut_ = false;
};

// A line an outside host sent is shown this long at most: enough for a
// status line or a script's "Error: ..." line, and a host that answers with
// a whole page still gets one short log line.
inline constexpr size_t kShownLineMaxChars = 200;
// line made fit for one log line: control bytes written as \xNN, cut to
// kShownLineMaxChars characters and never inside an escape.
std::string shownLine(std::string_view line);
