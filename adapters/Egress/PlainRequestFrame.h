#pragma once
// Where one plain request ends on the client's connection: its head, then its body up to its
// Content-Length or its last chunk. The proxy forwards only that much, so a second request
// on a kept-alive connection never reaches an upstream it was not judged for.
//
// Thread: a plain value used by one thread at a time.

#include <QByteArrayView>

#include <memory>

namespace quillmar::egressproxy {

class PlainRequestFrame {
public:
    // None when `forwardedHead` (the head sent upstream, blank line included) is not one
    // whole HTTP/1.1 request head.
    [[nodiscard]] static std::unique_ptr<PlainRequestFrame> forHead(QByteArrayView forwardedHead);
    ~PlainRequestFrame();
    PlainRequestFrame(const PlainRequestFrame&) = delete;
    PlainRequestFrame& operator=(const PlainRequestFrame&) = delete;

    // How many leading bytes of `bytes` still belong to the request (all of them until its
    // end, none after it).
    [[nodiscard]] qsizetype take(QByteArrayView bytes);
    [[nodiscard]] bool complete() const;
    // The body is no HTTP/1.1 body (a broken chunk size, for one).
    [[nodiscard]] bool failed() const;

    // The parser's state, defined beside it (its callbacks reach it).
    struct Parser;

private:
    PlainRequestFrame();
    std::unique_ptr<Parser> m_parser;
};

} // namespace quillmar::egressproxy
