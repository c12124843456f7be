/*
 * Passes a terminal handle's file calls on to its one TerminalInbox, and sends prompts through the
 * writeInput that the derived handle supplies.
 */
#include "adapters/Terminal/InboxFileHost.h"

#include "adapters/Framework/AdapterError.h"
#include "adapters/Terminal/TerminalTyping.h"

namespace quillmar::terminal {

InboxFileHost::InboxFileHost(std::optional<TerminalInbox::Location> inbox, std::optional<QString> rootDirectory)
    : m_files(std::move(inbox), std::move(rootDirectory))
{
}

void InboxFileHost::typePrompt(const QString& prompt, bool bracketedPaste)
{
    // The whole prompt is converted before anything is written, so a refusal cannot leave part of
    // it in the terminal.
    const std::optional<QByteArray> typed = typedPrompt(prompt, bracketedPaste);
    if (!typed)
        throw adapters::AdapterError::multiLineRefused();
    writeInput(*typed);
}

bool InboxFileHost::beginFile(QUuid transferID, QString filename) { return m_files.beginFile(transferID, filename); }

void InboxFileHost::appendFile(QUuid transferID, QByteArray data)
{
    // The size limit goes along with each piece, because appendFile on the inbox takes it as an
    // argument.
    m_files.appendFile(transferID, data, kMaximumTransferBytes);
}

std::optional<QString> InboxFileHost::finishFile(QUuid transferID) { return m_files.finishFile(transferID); }

void InboxFileHost::cancelFile(QUuid transferID) { m_files.cancelFile(transferID); }

std::optional<QString> InboxFileHost::importFile(QString path) { return m_files.importFile(path); }

QList<TerminalTreeEntry> InboxFileHost::listDirectory(QString path) { return m_files.listDirectory(path); }

} // namespace quillmar::terminal
