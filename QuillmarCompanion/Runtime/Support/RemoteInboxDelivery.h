#pragma once
// Whether an automation run's files can go to a worker on a machine without a shared disk
// (a remote runtime host or a cloud box), and if so what to send: each file's text under its
// path in the box's inbox "/app/inbox". Only text travels, and only up to a total size.
// Pure.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace quillmar::runtime::RemoteInboxDelivery {

// The largest total size of a run's files that can be sent (256 KiB).
inline constexpr qint64 byteLimit = 262'144;
inline constexpr QStringView inboxFolder = u"/app/inbox/";

// One file of the run: its name as it was named at its source (it may hold path separators)
// and its bytes.
struct InboxFile {
    QString name;
    QByteArray content;
};

struct Verdict {
    enum class Kind { deliver, cannot };

    Kind kind = Kind::deliver;
    // `deliver`: path inside the box → the file's text.
    QMap<QString, QString> files;
    // `cannot`: a sentence for the user.
    QString reason;

    [[nodiscard]] static Verdict deliver(QMap<QString, QString> files) { return {Kind::deliver, std::move(files), {}}; }
    [[nodiscard]] static Verdict cannot(QString reason) { return {Kind::cannot, {}, std::move(reason)}; }

    friend bool operator==(const Verdict&, const Verdict&) = default;
};

// `cannot` for a total past `limit` or a file that is not UTF-8 text (the first such file,
// in order); otherwise `deliver`, a later file replacing an earlier one of the same safe name.
[[nodiscard]] Verdict verdict(const QList<InboxFile>& files, qint64 limit);

// "N KB" (whole kibibytes) above 1,023 bytes, else "N bytes".
[[nodiscard]] QString sizeText(qint64 bytes);
// The last path component with separators and line breaks as "-", spaces and tabs trimmed;
// "attachment" when nothing but "-" and "." is left.
[[nodiscard]] QString safeFileName(const QString& name);

} // namespace quillmar::runtime::RemoteInboxDelivery
