#pragma once
// Fetches the bodies of catalog skills delivered without one (`Skill::needsBody`): first from
// a folder of verified bodies, then from the catalog endpoint. A body is taken only when its
// content hash equals the hash the catalog declared for the skill; what cannot be resolved
// comes back unchanged. Never logs and never throws: reporting skills still pending is the
// caller's job.
//
// A plain value; `resolve` and `fetchBody` run on the calling thread and need the resolver
// (and its clock) alive until they end.

#include "models/Foundation/Clock.h"
#include "models/Skills/Skill.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <optional>

namespace quillmar::catalogmirror {

class SkillBodyResolver {
public:
    // The most bytes of one body read from the network or from the cache folder.
    static constexpr qsizetype kMaxBodyBytes = 1024 * 1024;

    // `catalogEndpoint` with "/" appended when it does not end in one becomes the base that
    // body paths are resolved against (none when it does not parse); a body path that leads
    // out of the base is not fetched. No `cacheDirectory`: no
    // cache is read or written. A concurrency below 1 is 1.
    SkillBodyResolver(const QString& catalogEndpoint, std::optional<QString> cacheDirectory, const Clock& clock,
                      int concurrency);

    [[nodiscard]] const std::optional<QUrl>& catalogURL() const { return m_catalogURL; }
    [[nodiscard]] int concurrency() const { return m_concurrency; }

    // Each skill with a pending body replaced by its verified cached body when there is one;
    // same order and count. No network.
    [[nodiscard]] QList<Skill> applyCachedBodies(const QList<Skill>& skills) const;
    // The cache pass, then network fetches for the skills still pending: at most
    // `concurrency` at once, started in list order. Same order and count; an unresolved skill
    // comes back as the cache pass left it.
    [[nodiscard]] QCoro::Task<QList<Skill>> resolve(QList<Skill> skills) const;
    // `skill`, or its verified cached body.
    [[nodiscard]] Skill cachedBody(const Skill& skill) const;
    // Where a body path leads: resolved against the catalog's base, and only when it stays
    // under the base (same scheme, host and port, the base's path as a prefix) with no "." or
    // ".." segment, escaped or not, and no backslash; none otherwise, and nothing is fetched.
    [[nodiscard]] std::optional<QUrl> bodyURL(const QString& bodyPath) const;
    // The verified body from the network (stored in the cache first), or none.
    [[nodiscard]] QCoro::Task<std::optional<Skill>> fetchBody(Skill skill) const;

    // `fetched` accepted for `catalogSkill`: same id, a declared hash, instructions, and a
    // content hash equal to the declared one. The result takes the catalog's declared hash,
    // and has no pin and no body path.
    [[nodiscard]] static std::optional<Skill> verified(const Skill& fetched, const Skill& catalogSkill);

    // "<cache>/<id>.json" when there is a cache folder and the id is one safe name
    // (`SkillFile::isSafePath`, no "/"); none otherwise.
    [[nodiscard]] std::optional<QString> cacheFileURL(const QString& skillID) const;
    // Writes `bytes` to the id's cache file atomically, creating the folder; failures ignored.
    void storeBody(const QByteArray& bytes, const QString& skillID) const;

private:
    std::optional<QUrl> m_catalogURL;
    std::optional<QString> m_cacheDirectory;
    const Clock* m_clock;
    int m_concurrency;
};

// One skill record from JSON bytes; none when they do not decode as one.
[[nodiscard]] std::optional<Skill> decodeSkill(const QByteArray& bytes);

// The bytes of the regular file at `path` (no link followed) when it holds at most `largest`
// bytes; none otherwise.
[[nodiscard]] std::optional<QByteArray> readCappedFile(const QString& path, qint64 largest);

// Writes `bytes` to `path` through a temporary file renamed over it, after creating the
// folder with any missing parents; whether it was written.
bool writeFileAtomically(const QString& path, const QByteArray& bytes);

} // namespace quillmar::catalogmirror
