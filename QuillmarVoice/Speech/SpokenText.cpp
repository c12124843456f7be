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

// The end, in UTF-16 units, of the first sentence in text, or -1 when none is complete yet.
qsizetype firstBoundary(const QString& text, int minimumLength)
{
    // One entry per character as a reader sees it: a letter with its accents, or CR LF, is one.
    QList<QStringView> clusters;
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        clusters.append(QStringView(text).mid(start, end - start));
        ends.append(end);
        start = end;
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
        if (!isTerminator(code) || i + 1 >= clusters.size() || !isWhiteSpace(clusters[i + 1]) || seen < minimumLength) {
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
    return -1;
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
    for (qsizetype end = firstBoundary(m_pending, m_minimumLength); end != -1;
         end = firstBoundary(m_pending, m_minimumLength)) {
        const QString sentence = SpokenText::stripMarkdown(m_pending.first(end));
        m_pending.remove(0, end);
        if (!sentence.isEmpty()) {
            sentences.append(sentence);
        }
    }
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
