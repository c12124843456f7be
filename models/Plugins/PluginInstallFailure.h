#pragma once
// Why a plugin install from a git repository at a pinned commit failed, as the repository
// fetcher throws it, and the one sentence the user is told: what went wrong and that nothing
// was installed. Skill-pack errors thrown on the way (the address checks, the limits, git)
// are told in the same words.

#include "models/Foundation/Error.h"

#include <QString>

#include <exception>

namespace quillmar {

enum class PluginInstallFailureCode {
    // The plugin's folder is not in the repository at the pinned commit.
    badPath,
    // The repository served another commit than the pinned one.
    shaMismatch,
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

class PluginInstallFailure final : public ErrorWithCode<PluginInstallFailureCode> {
public:
    [[nodiscard]] static PluginInstallFailure badPath(QString path);
    [[nodiscard]] static PluginInstallFailure shaMismatch(QString expected, QString actual);
    [[nodiscard]] static PluginInstallFailure invalidRef(QString ref);
    [[nodiscard]] static PluginInstallFailure exceededMaxFiles(qint64 limit);
    [[nodiscard]] static PluginInstallFailure exceededMaxBytes(qint64 limit);
    [[nodiscard]] static PluginInstallFailure gitFailed(QString detail);
    [[nodiscard]] static PluginInstallFailure refUnresolvable(QString ref);
    // One of the six address and host cases, which carry nothing.
    [[nodiscard]] static PluginInstallFailure plain(PluginInstallFailureCode code);

    // What git reports when this computer has no skill-pack service to fetch with.
    static constexpr QStringView kNoSkillPacks = u"skill packs are unavailable on this computer";

    // The case's sentence; `text` is the path, ref or git's detail, `expected` the pinned
    // commit of a mismatch, `number` a limit.
    [[nodiscard]] static QString sentence(PluginInstallFailureCode code, const QString& text, const QString& expected,
                                          qint64 number);

    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] const QString& expected() const { return m_expected; }
    [[nodiscard]] qint64 number() const { return m_number; }

private:
    PluginInstallFailure(PluginInstallFailureCode code, QString text, QString expected, qint64 number);
    QString m_text;
    QString m_expected;
    qint64 m_number = 0;
};

// The sentence for a failed install: a `PluginInstallFailure`'s or a `SkillPackError`'s case
// as above (an invalid ref in the skill-pack error's own words), any other error's own message.
[[nodiscard]] QString pluginInstallFailureMessage(const std::exception_ptr& failure);

} // namespace quillmar
