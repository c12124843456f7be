#include "adapters/Terminal/TerminalTyping.h"

#include <QStringList>

#include <algorithm>

namespace quillmar::terminal {
namespace {

// What a program in bracketed-paste mode takes as the two ends of one pasted text.
constexpr QByteArrayView kPasteStart = "\x1b[200~";
constexpr QByteArrayView kPasteEnd = "\x1b[201~";

// The most characters a kept last line holds.
constexpr qsizetype kLineCharacters = 300;

// The characters of a line of UTF-8: its bytes but the continuation bytes.
qsizetype columns(const QByteArray& line)
{
    return std::count_if(line.cbegin(), line.cend(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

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
                // A cursor moved forward, by a step or to a column, stands for the blanks it
                // passes: programs drawing with it write the spaces between words that way.
                // A move back overwrites nothing here: the line keeps what it has.
                if (i < output.size() && (output[i] == 'C' || output[i] == 'G')) {
                    const QByteArrayView parameter = output.sliced(from, i - from);
                    bool whole = parameter.isEmpty();
                    const int number = whole ? 1 : parameter.toInt(&whole);
                    if (whole) {
                        if (overwrite) {
                            lines.last().clear();
                            overwrite = false;
                        }
                        const qsizetype at = columns(lines.last());
                        const qsizetype target = output[i] == 'C' ? at + number : qsizetype(number) - 1;
                        const qsizetype blanks = std::min(target, kLineCharacters) - at;
                        if (blanks > 0)
                            lines.last().append(QByteArray(blanks, ' '));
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
