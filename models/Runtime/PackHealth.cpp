/*
 * Builds and converts health reports for pack images, together with the cached record of one
 * check. Reading a report is lenient, with a default or an absent value for each key, whereas the
 * record around it insists on its own three keys.
 */
#include "models/Runtime/PackHealth.h"


namespace quillmar {

void PackHealth::SelfTest::encode(JsonObjectWriter& out) const
{
    out.write(u"ok", ok);
    out.write(u"at", at);
    out.write(u"ms", ms);
}

PackHealth::SelfTest PackHealth::SelfTest::decode(const JsonObjectReader& in)
{
    SelfTest selfTest;
    selfTest.ok = in.required<bool>(u"ok");
    selfTest.at = in.optional<QString>(u"at");
    selfTest.ms = in.optional<qint64>(u"ms");
    return selfTest;
}


// Leaves the models, backends, schemas, disk usage and self-test at their empty defaults, so
// nothing is claimed about an image that could not be read.
PackHealth PackHealth::unknown(const QString& pack, const QString& version, const std::optional<QString>& imageDigest,
                               const QString& note)
{
    PackHealth health;
    health.pack = pack;
    health.version = version;
    health.imageDigest = imageDigest;
    health.status = Status::unknown;
    // The note is the only entry and therefore the first, which is the one shown as the reason.
    health.notes = {note};
    return health;
}

void PackHealth::encode(JsonObjectWriter& out) const
{
    out.write(u"pack", pack);
    out.write(u"version", version);
    out.write(u"imageDigest", imageDigest);
    out.write(u"status", status);
    out.write(u"models", models);
    out.write(u"backends", backends);
    out.write(u"schemas", schemas);
    out.write(u"diskUsageMB", diskUsageMB);
    out.write(u"selfTest", selfTest);
    out.write(u"notes", notes);
}

PackHealth PackHealth::decode(const JsonObjectReader& in)
{
    PackHealth health;
    // A report that omits its name or version is given these values, so an empty pack name can
    // only come from a report that sent one.
    health.pack = in.defaulted<QString>(u"pack", QStringLiteral("quillmar.docs"));
    health.version = in.defaulted<QString>(u"version", QStringLiteral("1.0.0"));
    health.imageDigest = in.optional<QString>(u"imageDigest");
    // Any status text the application does not know, other letter case included, is unknown.
    health.status = in.enumeration<Status>(u"status", Status::unknown);
    health.models = in.defaulted<QMap<QString, bool>>(u"models", {});
    health.backends = in.defaulted<QMap<QString, QString>>(u"backends", {});
    health.schemas = in.defaulted<QList<QString>>(u"schemas", {});
    health.diskUsageMB = in.optional<qint64>(u"diskUsageMB");
    // The self-test may be missing altogether, but when the object is present its `ok` key is
    // required.
    health.selfTest = in.optional<SelfTest>(u"selfTest");
    health.notes = in.defaulted<QList<QString>>(u"notes", {});
    return health;
}


void PackHealthRecord::encode(JsonObjectWriter& out) const
{
    out.write(u"health", health);
    out.write(u"checkedAt", checkedAt);
    out.write(u"imageDigest", imageDigest);
}

PackHealthRecord PackHealthRecord::decode(const JsonObjectReader& in)
{
    PackHealthRecord record;
    // Only the presence of the report is strict here; its contents still go through the lenient
    // decode above. The record's own digest is required, while the one inside the report may be
    // absent.
    record.health = in.required<PackHealth>(u"health");
    record.checkedAt = in.required<Date>(u"checkedAt");
    record.imageDigest = in.required<QString>(u"imageDigest");
    return record;
}


} // namespace quillmar
