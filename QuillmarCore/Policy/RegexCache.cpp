#include "QuillmarCore/Policy/RegexCache.h"

#include <QMutexLocker>

#include <algorithm>

namespace quillmar::policy {

RegexCache& RegexCache::shared()
{
    // Never freed: matching may still run on other threads while the process ends.
    static RegexCache* const instance = new RegexCache;
    return *instance;
}

std::optional<QRegularExpression> RegexCache::compiled(const QString& pattern,
                                                       QRegularExpression::PatternOptions options)
{
    const QString key = QString::number(options.toInt()) + u':' + pattern;
    QMutexLocker locker(&m_lock);
    if (auto found = m_store.constFind(key); found != m_store.constEnd())
        return *found;
    std::optional<QRegularExpression> expression = boundedExpression(pattern, options);
    if (!expression)
        return std::nullopt;
    if (m_store.size() >= kMaxEntries)
        m_store.clear();
    m_store.insert(key, *expression);
    return expression;
}

std::optional<QRegularExpression> boundedExpression(const QString& pattern, QRegularExpression::PatternOptions options)
{
    QRegularExpression expression(QStringLiteral("(*LIMIT_MATCH=%1)").arg(RegexCache::kMatchLimit) + pattern, options);
    if (!expression.isValid())
        return std::nullopt;
    expression.optimize();
    return expression;
}

RegexSearch boundedSearch(const QRegularExpression& expression, const QString& text)
{
    // A text without surrogates is well-formed UTF-16: the search's own check of it (a read of
    // the whole text) can only pass, so it is left out. A text with any is checked as before.
    const bool plain = std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); });
    const QRegularExpressionMatch found =
        expression.match(text, 0, QRegularExpression::NormalMatch,
                         plain ? QRegularExpression::DontCheckSubjectStringMatchOption
                               : QRegularExpression::NoMatchOption);
    if (!found.isValid())
        return RegexSearch::failed;
    return found.hasMatch() ? RegexSearch::match : RegexSearch::noMatch;
}

RegexSearch RegexCache::search(const QString& pattern, QRegularExpression::PatternOptions options,
                               const QString& text)
{
    const auto expression = compiled(pattern, options);
    if (!expression)
        return RegexSearch::failed;
    return boundedSearch(*expression, text);
}

QString RegexCache::replacingMatches(const QString& pattern, QRegularExpression::PatternOptions options,
                                     const QString& text, const QString& replacement, bool* failed)
{
    const auto expression = compiled(pattern, options);
    if (!expression) {
        if (failed)
            *failed = true;
        return text;
    }
    return boundedReplace(*expression, text, replacement, failed);
}

QString boundedReplace(const QRegularExpression& expression, const QString& text, const QString& replacement,
                       bool* failed)
{
    QString out;
    qsizetype copiedUpTo = 0;
    qsizetype offset = 0;
    // The first search checks that the text is well-formed UTF-16 (a text that is not fails
    // it); the later ones skip that check, which would otherwise read the whole text once per
    // match and make a text with many matches cost the square of its length.
    QRegularExpression::MatchOptions matchOptions = QRegularExpression::NoMatchOption;
    while (offset <= text.size()) {
        const QRegularExpressionMatch m =
            expression.match(text, offset, QRegularExpression::NormalMatch, matchOptions);
        matchOptions = QRegularExpression::DontCheckSubjectStringMatchOption;
        if (!m.isValid()) {
            if (failed)
                *failed = true;
            break;
        }
        if (!m.hasMatch())
            break;
        out += QStringView(text).sliced(copiedUpTo, m.capturedStart() - copiedUpTo);
        for (qsizetype i = 0; i < replacement.size(); ++i) {
            if (replacement[i] == u'$' && i + 1 < replacement.size() && replacement[i + 1].isDigit()) {
                out += m.captured(replacement[i + 1].digitValue());
                ++i;
            } else {
                out += replacement[i];
            }
        }
        copiedUpTo = m.capturedEnd();
        offset = m.capturedEnd() > m.capturedStart() ? m.capturedEnd() : m.capturedEnd() + 1;
    }
    out += QStringView(text).sliced(std::min(copiedUpTo, text.size()));
    return out;
}

qsizetype RegexCache::size() const
{
    QMutexLocker locker(&m_lock);
    return m_store.size();
}

} // namespace quillmar::policy
