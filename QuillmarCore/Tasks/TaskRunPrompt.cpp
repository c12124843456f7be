/*
 * Composes the run message from a task's intent, name and attachments, in that order of use. The
 * intent is the request and the name stands in when the intent is blank; a long request is
 * shortened, file names are added if there are any, and the permission paragraph closes the
 * message.
 */
#include "QuillmarCore/Tasks/TaskRunPrompt.h"

#include "models/Coding/Text.h"
#include "models/Sessions/WorkTask.h"

#include <QStringList>

namespace quillmar::tasks::TaskRunPrompt {

namespace {

// The case's inbox folder as it is mounted inside a worker's box.
const QString kInboxMount = QStringLiteral("/app/inbox");

// The name after the last slash, trailing slashes ignored.
QString lastComponent(const QString& path)
{
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == u'/')
        --end;
    // Without this return the search below would start at -1, which Qt takes as the last
    // character.
    if (end == 0)
        return {};
    // For "/a/b/" the end is 4 and the slash is at 2, giving "b". With no slash the index is -1,
    // so the name starts at 0.
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

} // namespace

std::optional<QString> prompt(const WorkTask& task)
{
    QString request = text::trimmed(task.intent.value_or(QString()));
    if (request.isEmpty())
        request = text::trimmed(task.name);
    if (request.isEmpty())
        return std::nullopt;

    QString message = QStringLiteral("Run this now: ");
    // Exactly 240 characters still go in whole; 241 are cut to 240 and trimmed again, so that no
    // space precedes the ellipsis.
    if (text::characterCount(request) <= intentLimit) {
        message += request;
    } else {
        message += text::trimmed(text::prefixCharacters(request, intentLimit));
        message += QStringLiteral("\u2026\n\n(That's the start of it \u2014 the full request is on the task.)");
    }

    QStringList names;
    for (const QString& path : task.attachments) {
        const QString name = lastComponent(path);
        if (!name.isEmpty())
            names.append(name);
    }
    if (!names.isEmpty())
        message += QStringLiteral("\n\nThe files for this are in ") + kInboxMount + QStringLiteral(": ") +
                   names.join(QStringLiteral(", "));

    message += QStringLiteral("\n\nGo ahead and set up whatever it needs \u2014 that's what tapping Run meant. Just "
                              "check with me first if it needs an account or credential you don't have, or if it "
                              "would change something outside this box.");
    return message;
}

} // namespace quillmar::tasks::TaskRunPrompt
