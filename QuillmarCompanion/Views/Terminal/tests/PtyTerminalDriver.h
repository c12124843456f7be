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

class PtyTerminalDriver final : public QObject, public runtime::ITerminalDriver {
    Q_OBJECT

public:
    PtyTerminalDriver(WorkerID workerID, QString sessionID) : m_workerID(workerID), m_sessionID(std::move(sessionID))
    {
        connect(&m_process, &terminal::PtyProcess::dataReceived, this, [this](const QByteArray& bytes) {
            m_history += bytes;
            Q_EMIT terminalOutput(TerminalChunk{m_workerID, m_sessionID, bytes, ++m_seq});
        });
    }

    [[nodiscard]] terminal::PtyProcess& process() { return m_process; }

    void write(QByteArray bytes) override { m_process.write(bytes); }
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
    QString hostLabel() const override { return QStringLiteral("pty"); }

Q_SIGNALS:
    void terminalOutput(const quillmar::TerminalChunk& chunk);

private:
    WorkerID m_workerID;
    QString m_sessionID;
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
