#include "models/Plugins/PluginInstallFailure.h"

#include "models/Skills/SkillPack.h"

#include <utility>

namespace quillmar {

namespace {

// A commit cut to its first 8 characters; a shorter one whole.
QString shortCommit(const QString& commit)
{
    return commit.left(8);
}

PluginInstallFailureCode fromSkillPack(SkillPackErrorCode code)
{
    switch (code) {
    case SkillPackErrorCode::invalidRef:
        return PluginInstallFailureCode::invalidRef;
    case SkillPackErrorCode::exceededMaxFiles:
        return PluginInstallFailureCode::exceededMaxFiles;
    case SkillPackErrorCode::exceededMaxBytes:
        return PluginInstallFailureCode::exceededMaxBytes;
    case SkillPackErrorCode::gitFailed:
        return PluginInstallFailureCode::gitFailed;
    case SkillPackErrorCode::refUnresolvable:
        return PluginInstallFailureCode::refUnresolvable;
    case SkillPackErrorCode::urlRequired:
        return PluginInstallFailureCode::urlRequired;
    case SkillPackErrorCode::urlNotHTTPS:
        return PluginInstallFailureCode::urlNotHTTPS;
    case SkillPackErrorCode::urlHasCredentials:
        return PluginInstallFailureCode::urlHasCredentials;
    case SkillPackErrorCode::urlHostMissing:
        return PluginInstallFailureCode::urlHostMissing;
    case SkillPackErrorCode::hostUnresolvable:
        return PluginInstallFailureCode::hostUnresolvable;
    case SkillPackErrorCode::hostNotPublic:
        return PluginInstallFailureCode::hostNotPublic;
    }
    return PluginInstallFailureCode::gitFailed;
}

} // namespace

PluginInstallFailure::PluginInstallFailure(PluginInstallFailureCode code, QString text, QString expected, qint64 number)
    : ErrorWithCode(code, sentence(code, text, expected, number)), m_text(std::move(text)),
      m_expected(std::move(expected)), m_number(number)
{
}

PluginInstallFailure PluginInstallFailure::badPath(QString path)
{
    return {PluginInstallFailureCode::badPath, std::move(path), QString(), 0};
}

PluginInstallFailure PluginInstallFailure::shaMismatch(QString expected, QString actual)
{
    return {PluginInstallFailureCode::shaMismatch, std::move(actual), std::move(expected), 0};
}

PluginInstallFailure PluginInstallFailure::invalidRef(QString ref)
{
    return {PluginInstallFailureCode::invalidRef, std::move(ref), QString(), 0};
}

PluginInstallFailure PluginInstallFailure::exceededMaxFiles(qint64 limit)
{
    return {PluginInstallFailureCode::exceededMaxFiles, QString(), QString(), limit};
}

PluginInstallFailure PluginInstallFailure::exceededMaxBytes(qint64 limit)
{
    return {PluginInstallFailureCode::exceededMaxBytes, QString(), QString(), limit};
}

PluginInstallFailure PluginInstallFailure::gitFailed(QString detail)
{
    return {PluginInstallFailureCode::gitFailed, std::move(detail), QString(), 0};
}

PluginInstallFailure PluginInstallFailure::refUnresolvable(QString ref)
{
    return {PluginInstallFailureCode::refUnresolvable, std::move(ref), QString(), 0};
}

PluginInstallFailure PluginInstallFailure::plain(PluginInstallFailureCode code)
{
    return {code, QString(), QString(), 0};
}

QString PluginInstallFailure::sentence(PluginInstallFailureCode code, const QString& text, const QString& expected,
                                       qint64 number)
{
    switch (code) {
    case PluginInstallFailureCode::badPath:
        return u"The plugin's folder \u201c" + text + u"\u201d is not in that repo at the pinned commit.";
    case PluginInstallFailureCode::shaMismatch:
        return u"The repo served commit " + shortCommit(text) + u", not the pinned " + shortCommit(expected)
               + u". Nothing was installed.";
    case PluginInstallFailureCode::invalidRef:
        return SkillPackError::sentence(SkillPackErrorCode::invalidRef, text, number);
    case PluginInstallFailureCode::exceededMaxFiles:
        return u"The repo has more than " + QString::number(number) + u" files; refused.";
    case PluginInstallFailureCode::exceededMaxBytes:
        return u"The repo is over " + QString::number(number / 1048576) + u" MB; refused.";
    case PluginInstallFailureCode::gitFailed:
        return u"git failed: " + text;
    case PluginInstallFailureCode::refUnresolvable:
        return u"Commit " + shortCommit(text) + u" is not in that repo.";
    case PluginInstallFailureCode::urlRequired:
    case PluginInstallFailureCode::urlNotHTTPS:
    case PluginInstallFailureCode::urlHasCredentials:
    case PluginInstallFailureCode::urlHostMissing:
        return QStringLiteral("That plugin's repo URL is not one this computer will clone.");
    case PluginInstallFailureCode::hostUnresolvable:
    case PluginInstallFailureCode::hostNotPublic:
        return QStringLiteral("That repo's host is not a public one.");
    }
    return u"git failed: " + text;
}

QString pluginInstallFailureMessage(const std::exception_ptr& failure)
{
    if (!failure)
        return describeFailure(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const PluginInstallFailure& error) {
        return error.message();
    } catch (const SkillPackError& error) {
        if (error.code() == SkillPackErrorCode::invalidRef)
            return error.message();
        return PluginInstallFailure::sentence(fromSkillPack(error.code()), error.text(), QString(), error.number());
    } catch (const std::exception& error) {
        return messageOf(error);
    } catch (...) {
    }
    return describeFailure(failure);
}

} // namespace quillmar
