#include "models/Skills/SkillContentHash.h"

#include "models/Coding/Text.h"

#include <QCryptographicHash>

#include <algorithm>

namespace quillmar {

namespace {

constexpr QChar kFieldSeparator(u'\u0000');
constexpr QChar kSkillSeparator(u'\u0001');
constexpr QChar kPathMark(u'\u0002');
constexpr QChar kContentMark(u'\u0003');

// Line ends made LF; trailing line feeds, spaces and tabs dropped. Nothing else changes.
QString normalised(const QString& text)
{
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
    qsizetype end = out.size();
    while (end > 0) {
        const QChar last = out.at(end - 1);
        if (last != u'\n' && last != u' ' && last != u'\t')
            break;
        --end;
    }
    out.truncate(end);
    return out;
}

QString sha256Text(const QString& text)
{
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    return SkillContentHash::prefix.toString() + QString::fromLatin1(digest.toHex());
}

} // namespace

QString SkillContentHash::canonicalText(const Skill& skill)
{
    QStringList parts{skill.id, skill.name, skill.blurb, skill.instructions};
    if (skill.extraFrontmatter && !skill.extraFrontmatter->isEmpty())
        parts.append(*skill.extraFrontmatter);
    for (QString& part : parts)
        part = normalised(part);
    QString out = parts.join(kFieldSeparator);

    QList<SkillFile> files = skill.files.value_or(QList<SkillFile>{});
    // Raw paths by scalar value; files with one path keep their given order.
    std::stable_sort(files.begin(), files.end(), [](const SkillFile& a, const SkillFile& b) {
        return text::compareScalars(a.path, b.path) < 0;
    });
    for (const SkillFile& file : files)
        out += kPathMark + normalised(file.path) + kContentMark + normalised(file.content);
    return out;
}

QString SkillContentHash::of(const Skill& skill)
{
    return sha256Text(canonicalText(skill));
}

QString SkillContentHash::canonicalText(const QList<Skill>& skills)
{
    struct Entry {
        QString key;
        QString text;
    };
    QList<Entry> entries;
    entries.reserve(skills.size());
    for (const Skill& skill : skills) {
        QString text = canonicalText(skill);
        entries.append(Entry{text::canonicalKey(text), std::move(text)});
    }
    // Texts that are canonically equal but written differently are put in raw order, so the
    // result never depends on the order the skills were given in.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (const int byKey = text::compareScalars(a.key, b.key))
            return byKey < 0;
        return text::compareScalars(a.text, b.text) < 0;
    });
    QString out;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out += kSkillSeparator;
        out += entries.at(i).text;
    }
    return out;
}

QString SkillContentHash::ofSkills(const QList<Skill>& skills)
{
    return sha256Text(canonicalText(skills));
}

bool SkillContentHash::isWellFormed(QStringView text)
{
    if (!text.startsWith(prefix))
        return false;
    const QStringView digits = text.sliced(prefix.size());
    if (digits.size() != 64)
        return false;
    return std::all_of(digits.begin(), digits.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f');
    });
}

SkillIntegrity SkillIntegrity::broken(QString declared, QString actual)
{
    SkillIntegrity integrity(Kind::broken);
    integrity.m_declared = std::move(declared);
    integrity.m_actual = std::move(actual);
    return integrity;
}

SkillIntegrity SkillIntegrity::of(const Skill& skill)
{
    if (!skill.declaredHash || skill.declaredHash->isEmpty())
        return absent();
    QString actual = SkillContentHash::of(skill);
    if (actual == *skill.declaredHash)
        return intact();
    return broken(*skill.declaredHash, std::move(actual));
}

} // namespace quillmar
