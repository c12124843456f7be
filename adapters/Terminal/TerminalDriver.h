#pragma once
// The two roles of a terminal-hosted worker beside its agent adapter: a terminal that can be
// shown, typed into, resized and replayed (`TerminalDriver`), and a folder that files can be
// sent into and browsed (`TerminalFileHost`). One handle object plays both; neither refines
// the other. The runtime keeps a terminal as its driver and finds the file host by asking the
// worker's attached adapter whether it is one.
//
// Sequencing and replay, which every driver keeps: one unsigned 64-bit output counter,
// starting at 0, read and changed under the driver's own lock together with whatever the
// replay is built from. A live chunk takes the counter after it was incremented (the first is
// 1) and its `seq` is strictly greater than any earlier chunk's; a replay chunk carries the
// counter's current value, never increments it and never calls the output handler, so a
// replay and the live chunks form one history.
//
// Threads: the output handler runs on the driver's producer thread (not necessarily the main
// thread); everything else is called from the main thread and never blocks on the terminal.

#include "protocol/Messages/TerminalMessages.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace quillmar::terminal {

class TerminalDriver {
public:
    // Takes one chunk of the terminal's output; called once per chunk, in output order.
    using OutputHandler = std::function<void(const TerminalChunk&)>;

    virtual ~TerminalDriver() = default;

    // Replaces the output handler; an empty one hands output to nobody (it is still counted
    // and kept for the replay). The owner sets it before the terminal starts.
    virtual void setOnOutput(OutputHandler handler) = 0;
    // Starts a terminal that is not a worker in its own right (an extra terminal of a
    // worker), without a start event on any worker's event stream. Never fails.
    virtual void startTerminal() = 0;
    // Types the bytes into the terminal; empty data is ignored, and so is anything after
    // the terminal ended.
    virtual void writeInput(QByteArray bytes) = 0;
    // Sets the terminal grid; callers pass at least 1 in each dimension.
    virtual void resize(qint64 cols, qint64 rows) = 0;
    // What a newly attached viewer needs to redraw the screen, in order; empty when the
    // terminal produced nothing (never a chunk with empty data).
    [[nodiscard]] virtual QCoro::Task<QList<TerminalChunk>> replay() = 0;
    // The folder on this computer the terminal works in; none when unknown (a box's).
    [[nodiscard]] virtual std::optional<QString> rootDirectory() const = 0;
    // A short label of the terminal backend, shown beside the folder: "pty", "corrandel …".
    [[nodiscard]] virtual QString backendLabel() const = 0;
    // The owner's brake on output it cannot keep up with: a paused driver stops reading its
    // terminal (the program in it then blocks on a full terminal) until resumed. Nothing is
    // lost or reordered.
    virtual void pauseOutput() = 0;
    virtual void resumeOutput() = 0;
    // The process running in the terminal on this computer while it runs; none when it runs
    // elsewhere or has ended.
    [[nodiscard]] virtual std::optional<qint64> processID() const { return std::nullopt; }
};

// A worker's folder as the phone and the drop zone reach it through the terminal. A transfer
// the host does not hold (never begun, already ended, dropped) is ignored. All synchronous,
// main thread; refusals are results (false, none, an empty list), never errors.
class TerminalFileHost {
public:
    // The most bytes one transfer may bring.
    static constexpr qint64 kMaximumTransferBytes = qint64(4) * 1024 * 1024 * 1024;

    virtual ~TerminalFileHost() = default;

    // Opens an incoming transfer under the sender's id; a second begin of the same id
    // restarts it empty. True when it was opened.
    virtual bool beginFile(QUuid transferID, QString filename) = 0;
    // Appends one chunk; a transfer that would pass `kMaximumTransferBytes` is dropped with
    // its partial file.
    virtual void appendFile(QUuid transferID, QByteArray data) = 0;
    // Places the finished file and returns the text to type so the agent sees it; none when
    // nothing was placed.
    [[nodiscard]] virtual std::optional<QString> finishFile(QUuid transferID) = 0;
    // Drops the transfer and its partial file.
    virtual void cancelFile(QUuid transferID) = 0;
    // Copies a file of this computer into the terminal's inbox; the text to type, or none.
    [[nodiscard]] virtual std::optional<QString> importFile(QString path) = 0;
    // The entries of one folder below the terminal's root folder; empty when there is none.
    [[nodiscard]] virtual QList<TerminalTreeEntry> listDirectory(QString path) = 0;
    // The driver's `writeInput`: one method of the handle serves both roles.
    virtual void writeInput(QByteArray bytes) = 0;
};

} // namespace quillmar::terminal
