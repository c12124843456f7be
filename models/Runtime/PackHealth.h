#pragma once
// The health report a pack image's doctor check prints, and the cached outcome of one check.
//
// Pack images may be older or newer than the application, so a report decodes with no
// required key at all and an unrecognised status reads as `unknown`. The cached record is
// written and read only by the application and decodes strictly.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace quillmar {

struct PackHealth {
    QUILLMAR_NESTED_ENUM(Status, healthy, degraded, unhealthy, unknown)

    struct SelfTest {
        bool ok = false;
        std::optional<QString> at; // text the check chose
        std::optional<qint64> ms;

        void encode(JsonObjectWriter& out) const;
        static SelfTest decode(const JsonObjectReader& in);

        QUILLMAR_RECORD_FIELDS(SelfTest, ok, at, ms)
    };

    QString pack;
    QString version;
    std::optional<QString> imageDigest;
    Status status = Status::unknown;
    QMap<QString, bool> models;
    QMap<QString, QString> backends;
    QList<QString> schemas;
    std::optional<qint64> diskUsageMB;
    std::optional<SelfTest> selfTest;
    QList<QString> notes; // the first one is the reason consumers show

    // The report recorded when an image printed nothing that decodes.
    [[nodiscard]] static PackHealth unknown(const QString& pack, const QString& version,
                                            const std::optional<QString>& imageDigest, const QString& note);

    void encode(JsonObjectWriter& out) const;
    static PackHealth decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(PackHealth, pack, version, imageDigest, status, models, backends, schemas, diskUsageMB,
                           selfTest, notes)
};

struct PackHealthRecord {
    PackHealth health;
    Date checkedAt;
    QString imageDigest; // the image the check ran against

    void encode(JsonObjectWriter& out) const;
    static PackHealthRecord decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(PackHealthRecord, health, checkedAt, imageDigest)
};

} // namespace quillmar
