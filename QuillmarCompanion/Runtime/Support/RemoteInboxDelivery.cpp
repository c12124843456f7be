/*
 * Decides whether a run's files can be sent as text, and builds either the full path-to-text map
 * or one refusal sentence. verdict() checks the total size first, then decodes each file strictly
 * and names it through safeFileName(). A refusal at any point drops what was gathered, so a
 * partial delivery is never returned.
 */
#include "QuillmarCompanion/Runtime/Support/RemoteInboxDelivery.h"

#include "models/Coding/Text.h"

#include <QStringDecoder>

#include <algorithm>

#include <optional>

namespace quillmar::runtime::RemoteInboxDelivery {

namespace {

std::optional<QString> utf8Text(const QByteArray& bytes)
{
    // The bytes as they are: a leading byte-order mark stays part of the text, and a sequence
    // cut off at the end is an error.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // decode() returns a proxy that converts only when assigned to the QString, so hasError() has
    // to be read after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QString sizeText(qint64 bytes)
{
    // The division rounds down: 1,023 gives "1023 bytes", 1,024 and 2,047 both give "1 KB".
    if (bytes > 1023)
        return QString::number(bytes / 1024) + u" KB";
    return QString::number(bytes) + u" bytes";
}

QString safeFileName(const QString& name)
{
    QString last = name;
    // Without this, "reports/q1/" would yield an empty last component instead of "q1".
    while (last.endsWith(u'/'))
        last.chop(1);
    last = last.mid(last.lastIndexOf(u'/') + 1);

    QString replaced;
    replaced.reserve(last.size());
    for (qsizetype i = 0; i < last.size(); ++i) {
        const QChar c = last.at(i);
        if (c == u'\r' && i + 1 < last.size() && last.at(i + 1) == u'\n')
            ++i; // a carriage return and line feed together count as one break
        if (c == u'/' || c == u'\\' || c == u':' || text::isLineBreak(c))
            replaced += u'-';
        else
            replaced += c;
    }

    const QString trimmed = text::trimmedSpacesAndTabs(replaced);

    // all_of is true for an empty range, so a blank name also becomes "attachment", as "..", "-"
    // and "///" do.
    const bool onlyDashesAndDots =
        std::all_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c == u'-' || c == u'.'; });
    if (onlyDashesAndDots)
        return QStringLiteral("attachment");
    return trimmed;
}

Verdict verdict(const QList<InboxFile>& files, qint64 limit)
{
    if (files.isEmpty())
        return Verdict::deliver({});

    // The size is taken from the raw bytes before any decoding, so an oversized run is refused for
    // its size even when it also holds binary files. A total equal to the limit passes.
    qint64 total = 0;
    for (const InboxFile& file : files)
        total += file.content.size();
    if (total > limit) {
        const QString plural = files.size() == 1 ? QString() : QStringLiteral("s");
        return Verdict::cannot(u"the file" + plural + u" this run carries (" + sizeText(total)
                               + u") can only reach a box on this computer \u2014 over " + sizeText(limit)
                               + u" needs a shared disk, which a remote machine doesn't have");
    }

    QMap<QString, QString> delivered;
    for (const InboxFile& file : files) {
        std::optional<QString> text = utf8Text(file.content);
        if (!text)
            return Verdict::cannot(file.name + u" isn't text, and only text can be sent to a machine with no shared disk");
        // "a/x.txt" and "b/x.txt" both become "/app/inbox/x.txt"; insert() keeps the later one.
        delivered.insert(inboxFolder + safeFileName(file.name), std::move(*text));
    }
    return Verdict::deliver(std::move(delivered));
}

} // namespace quillmar::runtime::RemoteInboxDelivery
