#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "models/Coding/Text.h"

QUILLMAR_LOGGING_CATEGORY(lcRuntime, QUILLMAR_LOG_COMPANION, "runtime")

namespace quillmar::runtime {

QString loggable(const QString& peerText)
{
    const QStringView kept = QStringView(peerText).left(kLoggedPeerTextLength);
    QString out;
    out.reserve(kept.size());
    for (const QChar c : kept) {
        const char16_t unit = c.unicode();
        if (!text::isControl(c)) {
            out.append(c);
            continue;
        }
        switch (unit) {
        case u'\n': out.append(u"\\n"); break;
        case u'\r': out.append(u"\\r"); break;
        case u'\t': out.append(u"\\t"); break;
        default:
            out.append(QStringLiteral("\\u%1").arg(static_cast<uint>(unit), 4, 16, QLatin1Char('0')));
            break;
        }
    }
    if (peerText.size() > kLoggedPeerTextLength)
        out.append(u'\u2026');
    return out;
}

} // namespace quillmar::runtime
