#pragma once
// Streamed reply text made ready for speech: whole sentences handed out as soon as they are
// complete, markdown turned into plain words, and the ledger of queued sentences that says,
// when the listener talks over a reply, what they heard and what they did not.

#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::voice {

namespace SpokenText {
// Plain words from model-written markdown: code blocks, link and image targets, HTML tags,
// line marks (headings, quotes, bullets, list numbers) and emphasis marks are dropped, a
// link or image keeps its text, and runs of white space become one space.
[[nodiscard]] QString stripMarkdown(const QString& markdown);
} // namespace SpokenText

// Collects one reply's streamed text and hands out finished sentences, each stripped.
class SentenceBuffer {
public:
    // A boundary falls only once this many characters from the start of the buffered text
    // have been seen, so short sentences merge.
    explicit SentenceBuffer(int minimumLength) : m_minimumLength(minimumLength) {}

    // The sentences that the new text finished, in order; those that strip to nothing are
    // dropped.
    [[nodiscard]] QStringList append(const QString& text);
    // The rest of the text, stripped, or nothing when that is blank; the buffer is emptied.
    [[nodiscard]] std::optional<QString> flush();
    [[nodiscard]] bool isEmpty() const { return m_pending.trimmed().isEmpty(); }
    [[nodiscard]] int minimumLength() const { return m_minimumLength; }

    friend bool operator==(const SentenceBuffer&, const SentenceBuffer&) = default;

private:
    int m_minimumLength = 0;
    QString m_pending;
    // How much of m_pending the running append has handed out; 0 between calls.
    qsizetype m_consumed = 0;
};

// Where a reply's speech stood when the listener interrupted it.
struct SpokenProgress {
    // Played to the end, in order.
    QStringList spoken;
    // Playing when the listener interrupted.
    std::optional<QString> cut;
    // Queued but never started, in order.
    QStringList unspoken;

    [[nodiscard]] bool wasTruncated() const { return cut.has_value() || !unspoken.isEmpty(); }
    // What the model is told with the listener's next request; nothing when all was heard.
    [[nodiscard]] std::optional<QString> noteForModel() const;

    friend bool operator==(const SpokenProgress&, const SpokenProgress&) = default;
};

// The sentences queued for one reply's speech and how far playback got.
class SpeechQueueLedger {
public:
    void enqueue(const QString& sentence) { m_sentences.append(sentence); }
    // The sentence at the cursor.
    [[nodiscard]] std::optional<QString> next() const;
    // Its audio started.
    void began();
    // Its audio ended: the cursor moves on.
    void finished();
    // Ends the reply's ledger (it is empty afterwards) and says what was heard.
    [[nodiscard]] SpokenProgress interrupt();
    [[nodiscard]] bool isDrained() const { return m_cursor >= m_sentences.size() && !m_playingCurrent; }

    [[nodiscard]] const QStringList& sentences() const { return m_sentences; }
    [[nodiscard]] qsizetype cursor() const { return m_cursor; }
    [[nodiscard]] bool isPlayingCurrent() const { return m_playingCurrent; }

    friend bool operator==(const SpeechQueueLedger&, const SpeechQueueLedger&) = default;

private:
    QStringList m_sentences;
    qsizetype m_cursor = 0;
    bool m_playingCurrent = false;
};

} // namespace quillmar::voice
