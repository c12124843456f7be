#pragma once
// Watches one pane's output for the escape sequences that announce a signal: OSC 9 (a
// notification, or progress in its 9;4 form), OSC 777 (notify;title;body) and OSC 7 (the
// working folder). The bytes are read by a streaming scanner of escape sequences that keeps
// its state between chunks, so a sequence cut across two chunks is found once; it keeps no
// screen, since the output is never shown from here.
//
// A program cannot make the tap hold its output: at most `maxPayloadBytes` of one sequence
// are kept, and a longer one is dropped up to its terminator.
//
// Thread: a tap is made, fed and released on one thread (the main thread). Its bytes are
// read on the one thread every tap shares, "quillmar.terminal-signal-tap", in the order each
// tap was fed; `emit` is called there. Work queued for a released tap does nothing, but a
// chunk being read while the tap is released may still emit, so `emit` must not reach into
// an owner that may be gone.

#include "protocol/Messages/TerminalSignal.h"

#include <QByteArray>

#include <functional>
#include <memory>

namespace quillmar::terminal {

class TerminalSignalScanner;

class TerminalSignalTap {
public:
    using Emit = std::function<void(TerminalSignal::Kind kind)>;

    static constexpr qsizetype maxPayloadBytes = 4096;

    explicit TerminalSignalTap(Emit emit);
    TerminalSignalTap(const TerminalSignalTap&) = delete;
    TerminalSignalTap& operator=(const TerminalSignalTap&) = delete;
    ~TerminalSignalTap();

    // Queues the chunk for reading and returns at once; an empty chunk queues nothing.
    void feed(QByteArray bytes);

private:
    std::shared_ptr<TerminalSignalScanner> m_scanner;
};

// The scanner itself, for the tap and for the programs that measure or fuzz it: it reads
// chunks in turn on the caller's thread and calls `emit` for each signal found.
class TerminalSignalScanner {
public:
    explicit TerminalSignalScanner(TerminalSignalTap::Emit emit);

    void feed(QByteArrayView bytes);

private:
    enum class State { ground, escape, escapeIntermediate, csi, osc, string };

    void enterOsc();
    void appendPayload(QByteArrayView bytes);
    void endOsc();
    void dispatch(QByteArrayView payload) const;

    TerminalSignalTap::Emit m_emit;
    State m_state = State::ground;
    QByteArray m_payload;
    bool m_overflow = false;
};

} // namespace quillmar::terminal
