/*
 * Reduces the name sent with an attachment to a single file name, and converts the attachment to
 * and from JSON. `cleanFileName` first takes the last path component, then replaces or strips
 * characters within it.
 */
#include "models/Sessions/SpawnAttachment.h"

#include "models/Coding/Text.h"

namespace quillmar {

namespace {

// Path-style: trailing "/" are ignored; a name made only of "/" is "/".
QString attachmentLastPathComponent(const QString& name)
{
    qsizetype end = name.size();
    while (end > 0 && name.at(end - 1) == u'/')
        --end;
    if (end == 0)
        return name.isEmpty() ? QString() : QStringLiteral("/");
    const QString trimmed = name.left(end);
    // Without a "/" `lastIndexOf` gives -1, so `mid(0)` keeps the whole name.
    return trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
}

} // namespace

QString SpawnAttachment::cleanFileName(const QString& name)
{
    QString cleaned = attachmentLastPathComponent(name);
    cleaned.replace(u'/', u'_');
    // A backslash does not split the name: "a\b.txt" becomes "a_b.txt", not "b.txt".
    cleaned.replace(u'\\', u'_');
    cleaned.remove(QChar(u'\0'));
    QString previous;
    // Each removal can uncover the other kind, hence the loop: ". .x" loses a dot, then the space,
    // and the second dot only in the next round.
    do {
        previous = cleaned;
        while (cleaned.startsWith(u'.'))
            cleaned.remove(0, 1);
        cleaned = text::trimmed(cleaned);
    } while (cleaned != previous);
    return cleaned.isEmpty() ? QStringLiteral("attachment") : cleaned;
}

void SpawnAttachment::encode(JsonObjectWriter& out) const
{
    out.write(u"name", name);
    out.write(u"data", data);
}

SpawnAttachment SpawnAttachment::decode(const JsonObjectReader& in)
{
    return SpawnAttachment{in.required<QString>(u"name"), in.required<QByteArray>(u"data")};
}

} // namespace quillmar
