#include "adapters/Sandbox/ContainerError.h"

#include <QStringList>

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

} // namespace

ContainerError::ContainerError(QString subcommand, QString stderr, QString message)
    : ErrorWithCode(ContainerErrorCode::commandFailed, std::move(message)),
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
    return ContainerError(std::move(subcommand), std::move(stderr), std::move(message));
}

QString ContainerError::detail(const QString& stderr)
{
    // A carriage return followed by a line feed ends one line: the empty piece between them
    // is dropped like every other.
    QStringList lines;
    qsizetype start = 0;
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
        if (line.startsWith(u"Error:") || line.startsWith(u"error:"))
            return trimSpacesAndTabs(QStringView(line).sliced(6));
    }
    return lines.isEmpty() ? QString() : lines.last();
}

} // namespace quillmar::sandbox
