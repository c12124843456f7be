#include "adapters/Terminal/TerminalTyping.h"

namespace quillmar::terminal {
namespace {

// What a program in bracketed-paste mode takes as the two ends of one pasted text.
constexpr QByteArrayView kPasteStart = "\x1b[200~";
constexpr QByteArrayView kPasteEnd = "\x1b[201~";

} // namespace

QByteArray commandBytes(WorkerCommand::Kind kind)
{
    switch (kind) {
    case WorkerCommand::Kind::status:
        return QByteArrayLiteral("Give me a brief status update on what you are doing right now.\r");
    case WorkerCommand::Kind::pause:
    case WorkerCommand::Kind::stop:
        return QByteArrayLiteral("\x03");
    case WorkerCommand::Kind::resume:
        return {};
    case WorkerCommand::Kind::retry:
        return QByteArrayLiteral("Retry the last action.\r");
    case WorkerCommand::Kind::summarize:
        return QByteArrayLiteral("Summarize what you have done so far in a few sentences.\r");
    case WorkerCommand::Kind::why:
        return QByteArrayLiteral("Explain why you took your last action.\r");
    }
    return {};
}

std::optional<QByteArray> typedPrompt(const QString& prompt, bool bracketedPaste)
{
    QString text = prompt;
    // The paste's own ends first, whole, so a prompt cannot close the paste early.
    text.remove(QString::fromLatin1(kPasteStart)).remove(QString::fromLatin1(kPasteEnd));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\r")).replace(QLatin1Char('\n'), QLatin1Char('\r'));
    text.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F);
        return control && u != u'\t' && u != u'\r';
    });
    const bool multiLine = text.contains(QLatin1Char('\r'));
    if (!multiLine)
        return text.toUtf8() + '\r';
    if (!bracketedPaste)
        return std::nullopt;
    return kPasteStart.toByteArray() + text.toUtf8() + kPasteEnd.toByteArray() + '\r';
}

WorkerEventKind terminalStarted(const QString& displayName)
{
    return WorkerEventKind{WorkerEventKind::StartedTask{.title = QStringLiteral("Terminal — ") + displayName}};
}

WorkerEventKind terminalFinished(bool success, QString summary)
{
    WorkerEventKind::FinishedTask finished;
    finished.success = success;
    finished.summary = std::move(summary);
    return WorkerEventKind{finished};
}

} // namespace quillmar::terminal
