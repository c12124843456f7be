/*
 * Builds the error for a failed engine command and picks, from all the engine wrote, the one line
 * to put in its message. `detail` splits the text into trimmed, non-blank lines and searches them
 * in passes, each from the last line back: an "Error:" line, then a logger line at error level or
 * above, then a line that is no warning. The factories take this detail before they move the full
 * texts into the error.
 */
#include "adapters/Sandbox/ContainerError.h"

#include <QStringList>

#include <optional>

namespace quillmar::sandbox {

namespace {

bool isLineEnd(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r' || u == u'\u0085' || u == u'\u2028' || u == u'\u2029';
}

QString trimSpacesAndTabs(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.sliced(begin, end - begin).toString();
}

// The text of a logger line at error level or above; none for any other line.
std::optional<QString> loggedError(const QString& line)
{
    // The bracket after the level holds the logger's counter, so the text starts behind the first
    // "]": `ERRO[0000] no such image` gives "no such image".
    for (const QStringView prefix : {QStringView(u"ERRO["), QStringView(u"FATA[")}) {
        if (line.startsWith(prefix)) {
            const qsizetype close = line.indexOf(u']');
            return close < 0 ? QString() : trimSpacesAndTabs(QStringView(line).sliced(close + 1));
        }
    }
    if (!line.contains(u"level=error") && !line.contains(u"level=fatal"))
        return std::nullopt;
    const qsizetype at = line.indexOf(u"msg=");
    if (at < 0)
        return line;
    // The 4 skips "msg=" itself. A message that does not open with a quote is taken up to the end
    // of the line.
    QString message = trimSpacesAndTabs(QStringView(line).sliced(at + 4));
    if (!message.startsWith(u'"'))
        return message;
    // A quoted message, its quotes and backslashes escaped.
    QString unquoted;
    // Starts behind the opening quote and stops at the first unescaped one, dropping later fields:
    // `"no \"web\" image" id=1` gives `no "web" image`.
    for (qsizetype i = 1; i < message.size(); ++i) {
        if (message[i] == u'"')
            break;
        // The bound keeps a lone backslash at the very end from stepping past the text.
        if (message[i] == u'\\' && i + 1 < message.size())
            ++i;
        unquoted += message[i];
    }
    return unquoted;
}

bool isLoggedWarning(const QString& line)
{
    return line.startsWith(u"WARN[") || line.contains(u"level=warning") || line.startsWith(u"warning:")
        || line.startsWith(u"WARNING:");
}

} // namespace

ContainerError::ContainerError(ContainerErrorCode code, QString subcommand, QString stderr, QString message)
    : ErrorWithCode(code, std::move(message)),
      m_subcommand(std::move(subcommand)),
      m_stderr(std::move(stderr))
{
}

ContainerError ContainerError::commandFailed(QString subcommand, QString stderr)
{
    const QString shown = detail(stderr);
    QString message = u"container " + subcommand + u" failed";
    if (!shown.isEmpty())
        message += u": " + shown;
    return ContainerError(ContainerErrorCode::commandFailed, std::move(subcommand), std::move(stderr),
                          std::move(message));
}

ContainerError ContainerError::startRefused(QString subcommand, QString stderr)
{
    const QString shown = detail(stderr);
    QString message = QStringLiteral("The container could not start");
    message += shown.isEmpty() ? QStringLiteral(".") : u": " + shown;
    return ContainerError(ContainerErrorCode::startRefused, std::move(subcommand), std::move(stderr),
                          std::move(message));
}

QString ContainerError::detail(const QString& stderr)
{
    // A carriage return followed by a line feed ends one line: the empty piece between them
    // is dropped like every other.
    QStringList lines;
    qsizetype start = 0;
    // Runs one step past the last character so that a last line without a line end is still taken:
    // for "a\nb" the pieces end at 1 and 3.
    for (qsizetype i = 0; i <= stderr.size(); ++i) {
        if (i < stderr.size() && !isLineEnd(stderr[i]))
            continue;
        const QString line = trimSpacesAndTabs(QStringView(stderr).sliced(start, i - start));
        if (!line.isEmpty())
            lines << line;
        start = i + 1;
    }
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QString& line = lines[i];
        // "Error:" and "error:" are both 6 characters long, hence the fixed cut.
        if (line.startsWith(u"Error:") || line.startsWith(u"error:"))
            return trimSpacesAndTabs(QStringView(line).sliced(6));
    }
    // The engine's logger: "ERRO[0000] text", "FATA[0000] text" or
    // `time="…" level=error msg="text"`; its warnings come after the error and say less.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (const std::optional<QString> said = loggedError(lines[i]))
            return *said;
    }
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (!isLoggedWarning(lines[i]))
            return lines[i];
    }
    // With lines present, this is reached only when each of them is a warning; the last one is
    // then better than no detail.
    return lines.isEmpty() ? QString() : lines.last();
}

} // namespace quillmar::sandbox
