#pragma once
// The expected texts of the bots' tests, kept as files in tests/golden/.

#include <QFile>
#include <QString>

namespace quillmar::bots {

// The text of a golden file without the line break it ends with (the texts compared with it
// end without one); a text that names the missing file when it cannot be read.
inline QString golden(const char* name)
{
    QFile file(QStringLiteral(QUILLMAR_BOTS_GOLDEN_DIR "/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing golden %1>").arg(QString::fromUtf8(name));
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

} // namespace quillmar::bots
