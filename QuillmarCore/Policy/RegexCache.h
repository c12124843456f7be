#pragma once
// The process-wide store of compiled regular expressions the policy matches with: the floor's
// fixed patterns and the rules' patterns. One lock guards the store; it is held only to look a
// pattern up and to compile a missing one, and matching happens after it is released (a
// compiled expression is safe to use from several threads at once).
//
// Every expression is compiled with a match limit, so a pattern that backtracks badly ends its
// search with a failure instead of stalling an approval; callers treat the failure as "could
// not tell" and fail closed.

#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QString>

#include <optional>

namespace quillmar::policy {

enum class RegexSearch { noMatch, match, failed };

class RegexCache {
public:
    // Steps of backtracking one search may take before it gives up.
    static constexpr int kMatchLimit = 200000;
    // The store is cleared when it grows past this many patterns (rule patterns come from
    // files the user edits; the floor's few recompile on next use).
    static constexpr qsizetype kMaxEntries = 1024;

    [[nodiscard]] static RegexCache& shared();

    // The compiled expression, or none when the pattern does not compile (a failure is not
    // stored, so the next call tries again).
    [[nodiscard]] std::optional<QRegularExpression> compiled(const QString& pattern,
                                                             QRegularExpression::PatternOptions options);

    // Whether the pattern finds a match anywhere in the text; `failed` when it does not
    // compile or the search gave up.
    [[nodiscard]] RegexSearch search(const QString& pattern, QRegularExpression::PatternOptions options,
                                     const QString& text);

    // Every match replaced by the template ("$1" is the first group). `failed` is set when the
    // pattern does not compile or a search gave up; the text is then returned as far as it got.
    [[nodiscard]] QString replacingMatches(const QString& pattern, QRegularExpression::PatternOptions options,
                                           const QString& text, const QString& replacement, bool* failed);

    [[nodiscard]] qsizetype size() const;

private:
    RegexCache() = default;

    mutable QMutex m_lock;
    QHash<QString, QRegularExpression> m_store;
};

// The pattern compiled with the match limit, as the store holds it; none when it does not
// compile. For patterns fixed in the program, compiled once by their user.
[[nodiscard]] std::optional<QRegularExpression> boundedExpression(const QString& pattern,
                                                                  QRegularExpression::PatternOptions options);

// One bounded search with an already compiled expression.
[[nodiscard]] RegexSearch boundedSearch(const QRegularExpression& expression, const QString& text);

// `RegexCache::replacingMatches` with an already compiled expression.
[[nodiscard]] QString boundedReplace(const QRegularExpression& expression, const QString& text,
                                     const QString& replacement, bool* failed);

} // namespace quillmar::policy
