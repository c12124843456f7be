#pragma once
// Skill packs: public git repositories of SKILL.md files whose skills are staged into new
// workers. `SkillPack` is one installed pack, `SkillPackManifest` what its folder's
// "manifest.json" records of its last import, `SkillPackError` the failures of an import with
// the sentence the user reads for each, and `SkillPackCatalog::recommended` the built-in offer.
//
// JSON: member names equal the field names; "id" and "url" of a pack and "pack" of a manifest
// are required, the rest read as their defaults when missing. Dates take the coder's form.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"
#include "models/Foundation/Error.h"
#include "models/Skills/Skill.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

struct SkillPack {
    QUILLMAR_NESTED_ENUM(SyncMode, pinned, tracked)

    // Also the name of the pack's folder: `slug` of its address.
    QString id;
    QString url;
    // Branch, tag or commit; empty for the remote's default branch.
    QString ref;
    SyncMode syncMode = SyncMode::pinned;
    // Its skills are staged into new workers.
    bool enabled = true;
    std::optional<QString> lastImportedCommit;
    std::optional<Date> lastImportedAt;
    qint64 skillCount = 0;

    // The pack id of a repository address: host and path (without a trailing ".git") joined
    // with "/", lower-cased, letters, digits and "." kept and every other run of characters
    // one "-", no "-" at either end; "skill-pack" when nothing is left.
    [[nodiscard]] static QString slug(const QString& address);

    void encode(JsonObjectWriter& out) const;
    static SkillPack decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SkillPack, id, url, ref, syncMode, enabled, lastImportedCommit, lastImportedAt, skillCount)
};

QUILLMAR_ENUM(SkillPackExcludeReason, malformed, privateFlag, collision)

// What an import made of one file it looked at.
struct SkillPackFileOutcome {
    QString path;
    std::optional<QString> skillID;
    bool included = false;
    std::optional<SkillPackExcludeReason> reason;

    void encode(JsonObjectWriter& out) const;
    static SkillPackFileOutcome decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SkillPackFileOutcome, path, skillID, included, reason)
};

struct SkillPackManifest {
    SkillPack pack;
    QList<Skill> skills;
    QString contentHash;
    QList<SkillPackFileOutcome> outcomes;

    void encode(JsonObjectWriter& out) const;
    static SkillPackManifest decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SkillPackManifest, pack, skills, contentHash, outcomes)
};

enum class SkillPackErrorCode {
    invalidRef,
    exceededMaxFiles,
    exceededMaxBytes,
    gitFailed,
    refUnresolvable,
    urlRequired,
    urlNotHTTPS,
    urlHasCredentials,
    urlHostMissing,
    hostUnresolvable,
    hostNotPublic,
};

// A failed import. The payload (a ref, a limit or git's detail) is kept as the error carries
// it; the message is the case's sentence with it filled in.
class SkillPackError final : public ErrorWithCode<SkillPackErrorCode> {
public:
    [[nodiscard]] static SkillPackError invalidRef(QString ref);
    [[nodiscard]] static SkillPackError exceededMaxFiles(qint64 limit);
    [[nodiscard]] static SkillPackError exceededMaxBytes(qint64 limit);
    [[nodiscard]] static SkillPackError gitFailed(QString detail);
    [[nodiscard]] static SkillPackError refUnresolvable(QString ref);
    // One of the six cases without a payload.
    [[nodiscard]] static SkillPackError plain(SkillPackErrorCode code);

    // The sentence of a case with its payload.
    [[nodiscard]] static QString sentence(SkillPackErrorCode code, const QString& text, qint64 number);

    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] qint64 number() const { return m_number; }

private:
    SkillPackError(SkillPackErrorCode code, QString text, qint64 number);
    QString m_text;
    qint64 m_number = 0;
};

struct RecommendedSkillPack {
    QString name;
    QString url;
    QString blurb;
    QString license;

    QUILLMAR_RECORD_FIELDS(RecommendedSkillPack, name, url, blurb, license)
};

namespace SkillPackCatalog {
// The two built-in recommendations, in their order; built once.
[[nodiscard]] const QList<RecommendedSkillPack>& recommended();
} // namespace SkillPackCatalog

} // namespace quillmar
