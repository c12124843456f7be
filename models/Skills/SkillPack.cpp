/*
 * Turns a repository address into a pack id, maps the pack records to and from JSON, and supplies
 * the error sentences and the built-in offer. Each encode and decode pair shares its member names,
 * so a renamed member has to change in both. The error factories all go through one private
 * constructor, which takes the message from `sentence` and keeps the raw payload beside it.
 */
#include "models/Skills/SkillPack.h"

#include "models/Coding/Text.h"

#include <QUrl>

namespace quillmar {

QString SkillPack::slug(const QString& address)
{
    const QString trimmed = text::trimmed(address);
    const QUrl url(trimmed);
    QString source = trimmed;
    // Of a full URL only host and path enter the id; scheme, user info, port and query do not.
    // Host "git.example" with path "/Team/Tools.git" becomes "git.example/Team/Tools" and finally
    // "git.example-team-tools". Text without a host is used as it stands, less the suffix:
    // "a/b.git" gives "a-b".
    if (url.isValid() && !url.host().isEmpty()) {
        QString path = url.path();
        if (path.endsWith(u".git"))
            path.chop(4);
        while (path.startsWith(u'/'))
            path.remove(0, 1);
        source = url.host() + u'/' + path;
    } else if (source.endsWith(u".git")) {
        source.chop(4);
    }
    QString id;
    bool pendingDash = false;
    // The views point into `lowered`, which must outlive them.
    const QString lowered = text::lowercased(source);
    for (const QStringView character : text::characters(lowered)) {
        // The first code point decides for the whole piece, so whatever follows it in the same
        // character is kept or dropped with it.
        const char32_t first = text::firstCodePoint(character);
        if (text::isLetter(first) || text::isNumber(first) || first == U'.') {
            // The dash is held back until the next kept character, which folds a run of separators
            // into one: "a//b" gives "a-b".
            if (pendingDash && !id.isEmpty())
                id.append(u'-');
            pendingDash = false;
            id.append(character);
        } else {
            pendingDash = true;
        }
    }
    // A run at the start or the end gives no "-".
    return id.isEmpty() ? QStringLiteral("skill-pack") : id;
}

void SkillPack::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"url", url);
    out.write(u"ref", ref);
    out.write(u"syncMode", syncMode);
    out.write(u"enabled", enabled);
    out.write(u"lastImportedCommit", lastImportedCommit);
    out.write(u"lastImportedAt", lastImportedAt);
    out.write(u"skillCount", skillCount);
}

SkillPack SkillPack::decode(const JsonObjectReader& in)
{
    SkillPack pack;
    pack.id = in.required<QString>(u"id");
    pack.url = in.required<QString>(u"url");
    // These defaults repeat the initialisers of the struct. Keep the two in step, or a pack
    // decoded without a member will differ from a newly made one.
    pack.ref = in.defaulted<QString>(u"ref", QString());
    pack.syncMode = in.defaulted<SyncMode>(u"syncMode", SyncMode::pinned);
    pack.enabled = in.defaulted<bool>(u"enabled", true);
    pack.lastImportedCommit = in.optional<QString>(u"lastImportedCommit");
    pack.lastImportedAt = in.optional<Date>(u"lastImportedAt");
    pack.skillCount = in.defaulted<qint64>(u"skillCount", 0);
    return pack;
}

void SkillPackFileOutcome::encode(JsonObjectWriter& out) const
{
    out.write(u"path", path);
    out.write(u"skillID", skillID);
    out.write(u"included", included);
    out.write(u"reason", reason);
}

SkillPackFileOutcome SkillPackFileOutcome::decode(const JsonObjectReader& in)
{
    SkillPackFileOutcome outcome;
    // "path" and "included" have no default here, unlike "skillID" and "reason", which may be
    // missing.
    outcome.path = in.required<QString>(u"path");
    outcome.skillID = in.optional<QString>(u"skillID");
    outcome.included = in.required<bool>(u"included");
    outcome.reason = in.optional<SkillPackExcludeReason>(u"reason");
    return outcome;
}

void SkillPackManifest::encode(JsonObjectWriter& out) const
{
    out.write(u"pack", pack);
    out.write(u"skills", skills);
    out.write(u"contentHash", contentHash);
    out.write(u"outcomes", outcomes);
}

SkillPackManifest SkillPackManifest::decode(const JsonObjectReader& in)
{
    SkillPackManifest manifest;
    // Only the pack is indispensable; without the other members the manifest reads as one with no
    // skills, no outcomes and an empty hash.
    manifest.pack = in.required<SkillPack>(u"pack");
    manifest.skills = in.defaulted<QList<Skill>>(u"skills", {});
    manifest.contentHash = in.defaulted<QString>(u"contentHash", QString());
    manifest.outcomes = in.defaulted<QList<SkillPackFileOutcome>>(u"outcomes", {});
    return manifest;
}

// The base is built before the members, so `sentence` reads `text` while it is still intact and
// only then is it moved into `m_text`. `sentence` is static and needs no finished object. The
// constructor is not explicit because the factories return braced lists.
SkillPackError::SkillPackError(SkillPackErrorCode code, QString text, qint64 number)
    : ErrorWithCode(code, sentence(code, text, number)), m_text(std::move(text)), m_number(number)
{
}

SkillPackError SkillPackError::invalidRef(QString ref)
{
    return {SkillPackErrorCode::invalidRef, std::move(ref), 0};
}

// Carries the limit that was passed, not the number of files found; the sentence says "more than"
// for that reason.
SkillPackError SkillPackError::exceededMaxFiles(qint64 limit)
{
    return {SkillPackErrorCode::exceededMaxFiles, QString(), limit};
}

SkillPackError SkillPackError::exceededMaxBytes(qint64 limit)
{
    return {SkillPackErrorCode::exceededMaxBytes, QString(), limit};
}

SkillPackError SkillPackError::gitFailed(QString detail)
{
    return {SkillPackErrorCode::gitFailed, std::move(detail), 0};
}

SkillPackError SkillPackError::refUnresolvable(QString ref)
{
    return {SkillPackErrorCode::refUnresolvable, std::move(ref), 0};
}

// Meant for codes whose sentence uses neither text nor number; gitFailed passed here would read
// "git failed: " with nothing after it.
SkillPackError SkillPackError::plain(SkillPackErrorCode code)
{
    return {code, QString(), 0};
}

// Each case uses the part of the payload it needs and ignores the rest. There is no default label,
// so a compiler can warn when a new code has no sentence; the return after the switch serves
// values that are no enumerator.
QString SkillPackError::sentence(SkillPackErrorCode code, const QString& text, qint64 number)
{
    switch (code) {
    case SkillPackErrorCode::invalidRef:
        return u"\u201c" + text + u"\u201d isn't a valid branch or commit.";
    case SkillPackErrorCode::exceededMaxFiles:
        return u"That repository has more than " + QString::number(number)
               + u" files \u2014 too large to scan for skills.";
    case SkillPackErrorCode::exceededMaxBytes:
        // Integer division rounds down: a limit of 52428800 reads as 50 MB, 1572864 as 1 MB.
        return u"That repository is larger than " + QString::number(number / 1048576)
               + u" MB \u2014 too large to scan for skills.";
    case SkillPackErrorCode::gitFailed:
        return u"git failed: " + text;
    case SkillPackErrorCode::refUnresolvable:
        return u"The remote has no \u201c" + text + u"\u201d to import.";
    case SkillPackErrorCode::urlRequired:
        return QStringLiteral("Enter a repository URL.");
    case SkillPackErrorCode::urlNotHTTPS:
        return QStringLiteral("Only https:// URLs can be installed.");
    case SkillPackErrorCode::urlHasCredentials:
        return QStringLiteral("Remove the username and password from the URL \u2014 Quillmar clones public repos only.");
    case SkillPackErrorCode::urlHostMissing:
        return QStringLiteral("That URL has no host.");
    case SkillPackErrorCode::hostUnresolvable:
        return QStringLiteral("That host couldn't be resolved. Check the URL and your connection.");
    case SkillPackErrorCode::hostNotPublic:
        return QStringLiteral("That host resolves to a private address. Only public repositories can be installed.");
    }
    return QString();
}

const QList<RecommendedSkillPack>& SkillPackCatalog::recommended()
{
    // Rows are filled by position: name, url, blurb, license. All four are strings, so a swapped
    // pair still compiles. The local static is initialised once even when first calls run
    // concurrently, which lets callers share the reference.
    static const QList<RecommendedSkillPack> rows{
        {QStringLiteral("Superpowers \u2014 engineering skills"), QStringLiteral("https://github.com/obra/superpowers"),
         QStringLiteral("Spec and ticket flows, TDD, code review, domain modelling, disciplined debugging. Complements "
                        "the baked gstack loop: gstack reviews and ships, these decide what to build and break it into "
                        "tickets."),
         QStringLiteral("MIT")},
        {QStringLiteral("Anthropic \u2014 official skills"), QStringLiteral("https://github.com/anthropics/skills"),
         QStringLiteral("Document handling (pdf/docx/xlsx/pptx), artifact building and other first-party skills "
                        "maintained alongside Claude itself."),
         QStringLiteral("MIT")},
    };
    return rows;
}

} // namespace quillmar
