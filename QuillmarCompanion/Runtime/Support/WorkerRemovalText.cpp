/*
 * Turns the outcome of a worker's removal into status-line text, and handles names that go into a
 * shell command or are matched against socket files. The functions do not call each other and need
 * no order of calls.
 */
#include "QuillmarCompanion/Runtime/Support/WorkerRemoval.h"

#include "models/Runtime/RemoteHost.h"

#include <QRegularExpression>

#include <algorithm>

namespace quillmar::runtime::removal {

std::optional<QString> supervisorStopSentence(const SupervisorStopOutcome& outcome, bool serverGone)
{
    using Kind = SupervisorStopOutcome::Kind;
    const QString& name = outcome.supervisor;
    switch (outcome.kind) {
    case Kind::keptRunning: {
        // A copy, because `outcome` is const and the sort works in place.
        QStringList held = outcome.heldNames;
        // Plain code-unit order, not the locale's.
        std::sort(held.begin(), held.end());
        return u"Left the supervisor " + name + u" running — it still holds " + held.join(u", ") + u'.';
    }
    case Kind::stopped:
        return u"Stopped its supervisor " + name + u'.';
    case Kind::notLocal:
        if (serverGone)
            return u"Its supervisor " + name + u" went with the server.";
        return u"Its supervisor " + name + u" isn’t a container on this computer and the server is still "
               + u"up, so it is still running there.";
    case Kind::engineUnanswered:
        return u"Couldn’t check on its supervisor " + name + u" — this computer’s container engine "
               + u"didn’t answer, so nothing was stopped.";
    case Kind::none:
        break;
    }
    return std::nullopt;
}

QString cleanNote(const QString& note)
{
    QString clean;
    clean.reserve(std::min(note.size(), kMaximumNoteLength));
    for (const QChar character : note) {
        // Only kept characters count: ten tabs followed by 300 letters keep all 300 letters.
        if (clean.size() >= kMaximumNoteLength)
            break;
        // Tabs and line breaks are control characters and are dropped, not replaced, so "a",
        // newline, "b" becomes "ab". The two separators have Unicode categories of their own and
        // must be named.
        if (character.category() == QChar::Other_Control || character == QChar::LineSeparator
            || character == QChar::ParagraphSeparator)
            continue;
        clean.append(character);
    }
    // A cut never leaves half of a surrogate pair behind.
    if (!clean.isEmpty() && clean.back().isHighSurrogate())
        clean.chop(1);
    return clean;
}

QString singleQuoted(const QString& text)
{
    QString quoted = text;
    // A shell has no escape inside single quotes, so the quoting is closed, an escaped quote added
    // and the quoting reopened: it's becomes 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

bool isTunnelSocketOf(const QString& fileName, const QString& containerName)
{
    // Named after the name's stem; by earlier builds after the name itself, "/" as "_".
    QString legacy = containerName;
    legacy.replace(u'/', u'_');
    static const QRegularExpression numbered(QStringLiteral("^\\.[0-9]+\\.sock$"));
    for (const QString& base : {tunnelSocketStem(containerName), legacy}) {
        // With the base "web", "web.sock" and "web.12.sock" match, but "web2.sock" and
        // "web.x.sock" do not.
        if (fileName == base + u".sock"
            || (fileName.startsWith(base) && numbered.match(QStringView(fileName).mid(base.size())).hasMatch()))
            return true;
    }
    return false;
}

} // namespace quillmar::runtime::removal
