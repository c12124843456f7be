/*
 * Keeps running totals of three counters in a JSON ledger. `aggregate` reads a receipt and the
 * ledger, adds them and writes the sums back; `Counts` holds no negative value and its sums stop
 * at the largest qint64, so a damaged number cannot wrap the totals. Input that cannot be used
 * reads as zeros.
 */
#include "QuillmarCore/Knowledge/KnowledgeMetricsLedger.h"

#include "QuillmarCore/Knowledge/KnowledgeRootFiles.h"

#include "models/Foundation/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace quillmar::knowledge {

namespace {

constexpr qint64 kLargest = std::numeric_limits<qint64>::max();

// Turns a JSON member into a count: 3.9 gives 3, -2 gives 0, true gives 1, and a missing member or
// a string gives 0.
qint64 countOf(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    // NaN fails both range tests below and would reach the cast, so it is caught here.
    if (!value.isDouble() || std::isnan(value.toDouble()))
        return 0;
    const double number = std::trunc(value.toDouble());
    // 2^63 is the first double past the largest count.
    if (number >= 9223372036854775808.0)
        return kLargest;
    return number <= 0 ? 0 : static_cast<qint64>(number);
}

// Compares before adding, because signed overflow is undefined. `b` must not be negative, or the
// subtraction itself would overflow; the `Counts` constructor sees to that.
qint64 saturatingSum(qint64 a, qint64 b)
{
    return a > kLargest - b ? kLargest : a + b;
}

} // namespace

// Negative values become 0 here, which `saturatingSum` relies on.
KnowledgeMetricsLedger::Counts::Counts(qint64 searches, qint64 answered, qint64 cited)
    : searches(std::max<qint64>(0, searches)), answered(std::max<qint64>(0, answered)), cited(std::max<qint64>(0, cited))
{
}

KnowledgeMetricsLedger::Counts KnowledgeMetricsLedger::Counts::adding(const Counts& other) const
{
    return Counts(saturatingSum(searches, other.searches), saturatingSum(answered, other.answered),
                  saturatingSum(cited, other.cited));
}

// A missing, oversized or malformed file gives the same zero counts, so the caller cannot tell it
// from a ledger of zeros.
KnowledgeMetricsLedger::Counts KnowledgeMetricsLedger::read(const QString& path)
{
    const paths::Descriptor file(paths::openRegularFile(path));
    const std::optional<QByteArray> bytes = file.valid() ? paths::readRegularDescriptor(file.fd(), kLargestBytes)
                                                         : std::nullopt;
    if (!bytes)
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject object = document.object();
    return Counts(countOf(object, u"searches"), countOf(object, u"answered"), countOf(object, u"cited"));
}

QByteArray KnowledgeMetricsLedger::serialized(const Counts& counts)
{
    // QJsonObject holds its members in key order: "answered", "cited", "searches".
    const QJsonObject object{{QStringLiteral("searches"), counts.searches}, {QStringLiteral("answered"), counts.answered},
                             {QStringLiteral("cited"), counts.cited}};
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// With 10 searches, 7 answered and 4 cited in the ledger, a receipt of 2, 1 and 0 gives 12, 8 and
// 4. The receipt is left in place, so a second call adds it again.
std::optional<KnowledgeMetricsLedger::Counts> KnowledgeMetricsLedger::aggregate(const QString& receipt,
                                                                                  const QString& ledger)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(receipt).constData(), &info) != 0)
        return std::nullopt;
    const Counts added = read(receipt);
    // A receipt with nothing to add returns before the ledger is read or its folder made.
    if (added.isZero())
        return std::nullopt;
    const Counts totals = read(ledger).adding(added);
    // Split into folder and name, since the write goes by name within an opened folder.
    const QFileInfo place(ledger);
    QDir().mkpath(place.absolutePath());
    const KnowledgeRootFiles folder(place.absolutePath());
    (void)folder.write(QFile::encodeName(place.fileName()), serialized(totals));
    // The result of the write is dropped, so these are the computed totals even when they did not
    // reach the disk.
    return totals;
}

} // namespace quillmar::knowledge
