#include "QuillmarCompanion/Runtime/Support/WorkerBase.h"

#include "models/Coding/Text.h"

#include <QDir>
#include <QRegularExpression>

namespace quillmar::runtime {

QString nativeWorkspaceBase(const std::optional<QString>& stored, const QString& home)
{
    // Written plainly, so that the folders made under it read as the places they are ("~/Quillmar/"
    // gives no inboxes with a doubled slash).
    if (stored && !text::trimmedSpacesAndTabs(*stored).isEmpty()) {
        if (stored->startsWith(u'~'))
            return QDir::cleanPath(home + stored->mid(1));
        return QDir::cleanPath(*stored);
    }
    return home + u"/Quillmar";
}

std::optional<qint64> strictDecimal(const QString& text)
{
    static const QRegularExpression decimal(QStringLiteral(R"(\A[+-]?[0-9]+\z)"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace quillmar::runtime
