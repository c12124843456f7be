/*
 * Finds where one HTTP request ends by running http_parser over its bytes. forHead feeds the head
 * to a fresh parser, and later calls to take go on from that state; the callbacks record progress
 * in Parser, reached through the data pointer.
 */
#include "adapters/Egress/PlainRequestFrame.h"

#include <http_parser.h>

namespace quillmar::egressproxy {

struct PlainRequestFrame::Parser {
    http_parser parser{};
    bool headDone = false;
    bool complete = false;
    bool failed = false;
};

namespace {

PlainRequestFrame::Parser* stateOf(http_parser* parser)
{
    return static_cast<PlainRequestFrame::Parser*>(parser->data);
}

const http_parser_settings& frameSettings()
{
    static const http_parser_settings settings = [] {
        http_parser_settings s;
        http_parser_settings_init(&s);
        s.on_headers_complete = [](http_parser* p) {
            stateOf(p)->headDone = true;
            // Zero lets the parser go on to the body; 1 would tell it that none follows.
            return 0;
        };
        s.on_message_complete = [](http_parser* p) {
            stateOf(p)->complete = true;
            // Whatever follows is another request: stop right here.
            http_parser_pause(p, 1);
            return 0;
        };
        return s;
    }();
    return settings;
}

} // namespace

PlainRequestFrame::PlainRequestFrame() : m_parser(std::make_unique<Parser>())
{
    http_parser_init(&m_parser->parser, HTTP_REQUEST);
    m_parser->parser.data = m_parser.get();
}

PlainRequestFrame::~PlainRequestFrame() = default;

std::unique_ptr<PlainRequestFrame> PlainRequestFrame::forHead(QByteArrayView forwardedHead)
{
    std::unique_ptr<PlainRequestFrame> frame(new PlainRequestFrame());
    const qsizetype taken = frame->take(forwardedHead);
    // Bytes left over mean the request ended inside the head given, and an unfinished head leaves
    // headDone false.
    if (frame->failed() || !frame->m_parser->headDone || taken != forwardedHead.size())
        return nullptr;
    return frame;
}

qsizetype PlainRequestFrame::take(QByteArrayView bytes)
{
    Parser& state = *m_parser;
    // A zero length would tell http_parser that the stream has ended.
    if (state.complete || state.failed || bytes.isEmpty())
        return 0;
    const size_t parsed = http_parser_execute(&state.parser, &frameSettings(), bytes.data(), static_cast<size_t>(bytes.size()));
    const http_errno error = HTTP_PARSER_ERRNO(&state.parser);
    // HPE_PAUSED is the normal end, set by on_message_complete. With Content-Length 10 and 15 body
    // bytes given, parsed is 10.
    if (error != HPE_OK && error != HPE_PAUSED) {
        state.failed = true;
        return 0;
    }
    return static_cast<qsizetype>(parsed);
}

bool PlainRequestFrame::complete() const
{
    return m_parser->complete;
}

bool PlainRequestFrame::failed() const
{
    return m_parser->failed;
}

} // namespace quillmar::egressproxy
