#include "adapters/Terminal/TerminalTyping.h"

#include <QStringList>

#include <algorithm>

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

QString lastLines(QByteArrayView output, int count)
{
    constexpr qsizetype kLineCharacters = 300;
    QList<QByteArray> lines{QByteArray()};
    bool overwrite = false;
    for (qsizetype i = 0; i < output.size(); ++i) {
        const char c = output[i];
        if (c == '\x1b' && i + 1 < output.size()) {
            const char kind = output[i + 1];
            i += 1;
            if (kind == '[') {
                // CSI: parameters up to a final byte in 0x40..0x7E.
                const qsizetype from = i + 1;
                while (i + 1 < output.size() && !(output[i + 1] >= 0x40 && output[i + 1] <= 0x7E))
                    ++i;
                ++i;
                // A cursor moved forward stands for the blanks it passes: programs drawing
                // with it write the spaces between words that way.
                if (i < output.size() && output[i] == 'C') {
                    const QByteArrayView parameter = output.sliced(from, i - from);
                    bool whole = false;
                    const int step = parameter.isEmpty() ? 1 : parameter.toInt(&whole);
                    if (parameter.isEmpty() || whole) {
                        if (overwrite) {
                            lines.last().clear();
                            overwrite = false;
                        }
                        lines.last().append(QByteArray(std::clamp(step, 1, int(kLineCharacters)), ' '));
                    }
                }
            } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') {
                // OSC and the other strings: up to BEL or ESC backslash.
                while (i + 1 < output.size() && output[i + 1] != '\x07'
                       && !(output[i + 1] == '\x1b' && i + 2 < output.size() && output[i + 2] == '\\'))
                    ++i;
                i += i + 1 < output.size() && output[i + 1] == '\x07' ? 1 : 2;
            } else if (kind == '(' || kind == ')' || kind == '#') {
                ++i;
            }
            continue;
        }
        if (c == '\n') {
            lines.append(QByteArray());
            overwrite = false;
        } else if (c == '\r') {
            overwrite = true;
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            if (overwrite) {
                lines.last().clear();
                overwrite = false;
            }
            lines.last().append(c);
        }
    }
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    QStringList kept;
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - count); i < lines.size(); ++i)
        kept.append(QString::fromUtf8(lines[i]).left(kLineCharacters).trimmed());
    return kept.join(u'\n');
}

} // namespace quillmar::terminal
