#pragma once
// For the terminal surface's tests: a terminal driver over a real shell in a real
// pseudo-terminal, which numbers its output chunks and keeps them all for the replay, and a
// bare output subject the tests emit on.

#include "QuillmarCompanion/Runtime/Ports/IWorkerTerminals.h"
#include "adapters/Terminal/PtyProcess.h"

#include <QMetaMethod>
#include <QObject>
#include <QUrl>

namespace quillmar::terminalviews::tests {

class OutputSource : public QObject {
    Q_OBJECT
public:
    [[nodiscard]] bool hasSubscribers() const
    {
        return isSignalConnected(QMetaMethod::fromSignal(&OutputSource::terminalOutput));
    }
Q_SIGNALS:
    void terminalOutput(const quillmar::TerminalChunk& chunk);
    // Lets a held replay finish.
    void released();
};

class PtyTerminalDriver final : public QObject, public terminal::TerminalDriver {
    Q_OBJECT

public:
    PtyTerminalDriver(WorkerID workerID, QString sessionID) : m_workerID(workerID), m_sessionID(std::move(sessionID))
    {
        connect(&m_process, &terminal::PtyProcess::dataReceived, this, [this](const QByteArray& bytes) {
            m_history += bytes;
            const TerminalChunk chunk{m_workerID, m_sessionID, bytes, ++m_seq};
            if (m_onOutput)
                m_onOutput(chunk);
            Q_EMIT terminalOutput(chunk);
        });
    }

    [[nodiscard]] terminal::PtyProcess& process() { return m_process; }

    void setOnOutput(OutputHandler handler) override { m_onOutput = std::move(handler); }
    // The tests start the process themselves, with the program they drive.
    void startTerminal() override {}
    void writeInput(QByteArray bytes) override
    {
        if (!bytes.isEmpty())
            m_process.write(bytes);
    }
    void resize(qint64 cols, qint64 rows) override
    {
        m_process.setWindowSize(static_cast<int>(cols), static_cast<int>(rows));
    }
    QCoro::Task<QList<TerminalChunk>> replay() override
    {
        if (m_history.isEmpty())
            co_return QList<TerminalChunk>{};
        co_return QList<TerminalChunk>{TerminalChunk{m_workerID, m_sessionID, m_history, m_seq}};
    }
    std::optional<QString> rootDirectory() const override { return std::nullopt; }
    QString backendLabel() const override { return QStringLiteral("pty"); }
    void pauseOutput() override {}
    void resumeOutput() override {}

Q_SIGNALS:
    void terminalOutput(const quillmar::TerminalChunk& chunk);

private:
    WorkerID m_workerID;
    QString m_sessionID;
    OutputHandler m_onOutput;
    terminal::PtyProcess m_process;
    QByteArray m_history;
    quint64 m_seq = 0;
};

// Takes the URLs the desktop would open (QDesktopServices::setUrlHandler).
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

} // namespace quillmar::terminalviews::tests
