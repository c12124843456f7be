#pragma once
// What the terminal worker handles share as file hosts: files sent into the terminal go to
// its inbox (see TerminalInbox.h), and a prompt is typed into the terminal by the shared
// typing rules (see TerminalTyping.h). A handle derives from it in place of
// `TerminalFileHost` and gives its own `writeInput`.
//
// Thread: the handle's (the main thread).

#include "adapters/Terminal/TerminalDriver.h"
#include "adapters/Terminal/TerminalInbox.h"

namespace quillmar::terminal {

class InboxFileHost : public TerminalFileHost {
public:
    [[nodiscard]] const TerminalInbox& files() const { return m_files; }

    bool beginFile(QUuid transferID, QString filename) override;
    void appendFile(QUuid transferID, QByteArray data) override;
    [[nodiscard]] std::optional<QString> finishFile(QUuid transferID) override;
    void cancelFile(QUuid transferID) override;
    [[nodiscard]] std::optional<QString> importFile(QString path) override;
    [[nodiscard]] QList<TerminalTreeEntry> listDirectory(QString path) override;

protected:
    InboxFileHost(std::optional<TerminalInbox::Location> inbox, std::optional<QString> rootDirectory);

    // Types `prompt` into the terminal; throws `AdapterError` multiLineRefused, typing
    // nothing, for a prompt of several lines while the program takes no bracketed paste.
    void typePrompt(const QString& prompt, bool bracketedPaste);

    TerminalInbox m_files;
};

} // namespace quillmar::terminal
