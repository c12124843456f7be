#include "QuillmarVoice/Speech/SpokenText.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>

namespace quillmar::voice {

namespace {

QRegularExpression pattern(const char* text)
{
    return QRegularExpression(QString::fromLatin1(text), QRegularExpression::UseUnicodePropertiesOption);
}

bool isTerminator(char32_t c)
{
    static constexpr std::array<char32_t, 6> kTerminators{U'.', U'!', U'?', U'\u3002', U'\uFF01', U'\uFF1F'};
    return std::ranges::find(kTerminators, c) != kTerminators.end();
}

char32_t firstCodePoint(QStringView cluster)
{
    return cluster.isEmpty() ? 0 : cluster.toUcs4().value(0);
}

bool isWhiteSpace(QStringView cluster)
{
    return QChar::isSpace(firstCodePoint(cluster));
}

constexpr qsizetype kNeedMore = -2;

// The end, in UTF-16 units from the window's start, of the first sentence in the window, -1
// when none is complete yet, or kNeedMore when the window (not the whole rest of the text) ends
// before that can be told.
qsizetype firstBoundaryIn(QStringView window, bool whole, int minimumLength)
{
    // One entry per character as a reader sees it: a letter with its accents, or CR LF, is one.
    QList<QStringView> clusters;
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        clusters.append(window.mid(start, end - start));
        ends.append(end);
        start = end;
    }
    if (!whole && !clusters.isEmpty()) {
        // The window may have cut its last character in two.
        clusters.removeLast();
        ends.removeLast();
    }
    qsizetype wordStart = 0;
    for (qsizetype i = 0; i < clusters.size(); ++i) {
        const qsizetype seen = i + 1;
        const QStringView c = clusters[i];
        if (c == u"\n") {
            if (seen >= minimumLength) {
                return ends[i];
            }
            wordStart = i + 1;
            continue;
        }
        if (isWhiteSpace(c)) {
            wordStart = i + 1;
            continue;
        }
        const char32_t code = firstCodePoint(c);
        if (!isTerminator(code) || seen < minimumLength) {
            continue;
        }
        if (i + 1 >= clusters.size()) {
            return whole ? -1 : kNeedMore;
        }
        if (!isWhiteSpace(clusters[i + 1])) {
            continue;
        }
        if (code == U'.') {
            const qsizetype wordLength = i - wordStart;
            bool hasPeriod = false;
            for (qsizetype w = wordStart; w < i; ++w) {
                hasPeriod = hasPeriod || clusters[w].contains(u'.');
            }
            const bool singleLetter = wordLength == 1 && QChar::isLetter(firstCodePoint(clusters[wordStart]));
            if (hasPeriod || singleLetter) {
                continue;
            }
        }
        return ends[i + 1];
    }
    return whole ? -1 : kNeedMore;
}

// The end of the first sentence in text, or -1. The scan looks at a window that doubles until
// it finds the answer, so a long buffer costs about the length of its first sentence.
qsizetype firstBoundary(QStringView text, int minimumLength)
{
    for (qsizetype window = 4096;; window *= 2) {
        const bool whole = window >= text.size();
        const qsizetype found = firstBoundaryIn(text.first(std::min(window, text.size())), whole, minimumLength);
        if (found != kNeedMore) {
            return found;
        }
    }
}

QString joined(const QStringList& sentences)
{
    return QLatin1Char('"') + sentences.join(QLatin1Char(' ')) + QLatin1Char('"');
}

} // namespace

QString SpokenText::stripMarkdown(const QString& markdown)
{
    static const QRegularExpression fence = pattern("```[\\s\\S]*?```");
    // Model-written HTML is markup, never words: comments and tags go, their text stays.
    static const QRegularExpression htmlComment = pattern("<!--[\\s\\S]*?-->");
    static const QRegularExpression htmlTag = pattern("</?[A-Za-z][A-Za-z0-9-]*(?:\\s[^<>]*)?/?>");
    // A link's or image's text may hold one level of brackets and its target one level of
    // parentheses; the target is never spoken.
    static const QRegularExpression link =
        pattern("!?\\[((?:[^\\[\\]]|\\[[^\\[\\]]*\\])*)\\]\\((?:[^()]|\\([^()]*\\))*\\)");
    static const QRegularExpression lineMarks = pattern("(?m)^[ \\t]*(?:#{1,6}[ \\t]+|>[ \\t]?|[-*+][ \\t]+|\\d+\\.[ \\t]+)");
    static const QRegularExpression emphasis = pattern("[*_`~]+");
    static const QRegularExpression spaces = pattern("[ \\t\\r\\n]+");

    QString text = markdown;
    text.replace(fence, QStringLiteral(" "));
    text.replace(htmlComment, QString());
    text.replace(htmlTag, QString());
    text.replace(link, QStringLiteral("\\1"));
    text.replace(lineMarks, QString());
    text.replace(emphasis, QString());
    text.replace(spaces, QStringLiteral(" "));
    return text.trimmed();
}

QStringList SentenceBuffer::append(const QString& text)
{
    m_pending += text;
    QStringList sentences;
    for (;;) {
        const QStringView rest = QStringView(m_pending).sliced(m_consumed);
        const qsizetype end = firstBoundary(rest, m_minimumLength);
        if (end == -1) {
            break;
        }
        const QString sentence = SpokenText::stripMarkdown(rest.first(end).toString());
        m_consumed += end;
        if (!sentence.isEmpty()) {
            sentences.append(sentence);
        }
    }
    // Handed-out text is dropped once, not sentence by sentence.
    m_pending.remove(0, m_consumed);
    m_consumed = 0;
    return sentences;
}

std::optional<QString> SentenceBuffer::flush()
{
    const QString rest = SpokenText::stripMarkdown(m_pending);
    m_pending.clear();
    if (rest.isEmpty()) {
        return std::nullopt;
    }
    return rest;
}

std::optional<QString> SpokenProgress::noteForModel() const
{
    if (!wasTruncated()) {
        return std::nullopt;
    }
    QStringList pieces{QStringLiteral("The person interrupted your previous spoken reply.")};
    pieces.append(spoken.isEmpty() ? QStringLiteral("They heard none of it.")
                                   : QStringLiteral("They heard up to: ") + joined(spoken));
    if (cut) {
        pieces.append(QStringLiteral("This sentence was cut off partway: ") + joined({*cut}));
    }
    if (!unspoken.isEmpty()) {
        pieces.append(QStringLiteral("They did not hear: ") + joined(unspoken));
    }
    pieces.append(QStringLiteral("Do not repeat what they heard unless asked; answer what they say next."));
    return pieces.join(QLatin1Char(' '));
}

std::optional<QString> SpeechQueueLedger::next() const
{
    if (m_cursor < m_sentences.size()) {
        return m_sentences[m_cursor];
    }
    return std::nullopt;
}

void SpeechQueueLedger::began()
{
    if (m_cursor < m_sentences.size()) {
        m_playingCurrent = true;
    }
}

void SpeechQueueLedger::finished()
{
    if (m_cursor < m_sentences.size()) {
        m_playingCurrent = false;
        ++m_cursor;
    }
}

SpokenProgress SpeechQueueLedger::interrupt()
{
    const qsizetype k = m_sentences.size();
    const qsizetype c = std::min(m_cursor, k);
    SpokenProgress progress;
    progress.spoken = m_sentences.first(c);
    if (m_playingCurrent && m_cursor < k) {
        progress.cut = m_sentences[c];
        progress.unspoken = m_sentences.sliced(c + 1);
    } else {
        progress.unspoken = m_sentences.sliced(c);
    }
    *this = SpeechQueueLedger();
    return progress;
}

} // namespace quillmar::voice
