// The engine choice read from the stored settings, its resolution by key, and the phrase
// cache key.

#include "QuillmarVoice/Speech/SpeechEngine.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar::voice;

namespace {

TEST(SpeechEngineKind, StoredValuesAreReadByOneRule)
{
    struct Row {
        std::optional<QString> stored;
        TTSEngineKind kind;
    };
    // Only the one name selects elevenLabs, in any letter case. A missing value and names that are
    // not known fall back to apple, so an odd stored setting still gives a usable engine.
    for (const Row& row : {Row{std::nullopt, TTSEngineKind::apple},
                           Row{QStringLiteral("elevenLabs"), TTSEngineKind::elevenLabs},
                           Row{QStringLiteral("elevenlabs"), TTSEngineKind::elevenLabs},
                           Row{QStringLiteral("ELEVENLABS"), TTSEngineKind::elevenLabs},
                           Row{QStringLiteral("apple"), TTSEngineKind::apple},
                           Row{QStringLiteral("system"), TTSEngineKind::apple},
                           Row{QString(), TTSEngineKind::apple}}) {
        EXPECT_EQ(TTSEngineKind::fromStorage(row.stored), row.kind) << row.stored.value_or(QStringLiteral("(none)")).toStdString();
        // Two functions answer the same question, and this keeps them in step for every row. The
        // check of row.stored comes first because a missing value must not be dereferenced; it
        // counts as not elevenLabs.
        EXPECT_EQ(TTSEngineKind::fromStorage(row.stored) == TTSEngineKind::elevenLabs,
                  row.stored && isElevenLabsEngine(*row.stored));
    }
    // The literal pins the name the setting is stored under: with another key, a choice saved
    // earlier would no longer be found.
    EXPECT_EQ(TTSEngineKind::appStorageKey, QStringLiteral("qm.voice.ttsEngine"));
    EXPECT_EQ(VoiceKeys::ttsEngine, TTSEngineKind::appStorageKey);
}

TEST(SpeechEngineKind, RawValuesAreExactAndResolutionNeedsTheKey)
{
    // Unlike fromStorage(), this lookup has no fallback and minds letter case: "elevenlabs" is the
    // raw value, while "elevenLabs", which fromStorage() accepts, gives nothing.
    EXPECT_EQ(TTSEngineKind::fromRawValue(QStringLiteral("apple")), TTSEngineKind::apple);
    EXPECT_EQ(TTSEngineKind::fromRawValue(QStringLiteral("elevenlabs")), TTSEngineKind::elevenLabs);
    EXPECT_EQ(TTSEngineKind::fromRawValue(QStringLiteral("elevenLabs")), std::nullopt);
    EXPECT_EQ(TTSEngineKind::fromRawValue(QStringLiteral("system")), std::nullopt);
    // Each case must survive the trip to its raw value and back, so a case added to allCases is
    // covered here too.
    for (const TTSEngineKind::Case c : TTSEngineKind::allCases) {
        EXPECT_EQ(TTSEngineKind::fromRawValue(TTSEngineKind(c).rawValue()), TTSEngineKind(c));
    }

    // The argument says whether there is a key. Without one elevenLabs falls back to apple; a key
    // never moves apple to elevenLabs.
    EXPECT_EQ(TTSEngineKind(TTSEngineKind::elevenLabs).resolved(true), TTSEngineKind::elevenLabs);
    EXPECT_EQ(TTSEngineKind(TTSEngineKind::elevenLabs).resolved(false), TTSEngineKind::apple);
    EXPECT_EQ(TTSEngineKind(TTSEngineKind::apple).resolved(true), TTSEngineKind::apple);
    EXPECT_EQ(TTSEngineKind(TTSEngineKind::apple).resolved(false), TTSEngineKind::apple);
}

TEST(SpeechEngineKind, PhraseKeysHashTheTrimmedPhrase)
{
    // sha256 of "Hello" and of "hello".
    EXPECT_EQ(PhraseCacheKey::derive(QStringLiteral("voice-1"), QStringLiteral(" Hello\n")),
              QStringLiteral("voice-1.185f8db32271fe25f561a6fc938b2e264306ec304eda518007d1764826381969"));
    // White space around the phrase does not reach the hash, so both spellings share one cache
    // entry.
    EXPECT_EQ(PhraseCacheKey::derive(QStringLiteral("voice-1"), QStringLiteral("Hello")),
              PhraseCacheKey::derive(QStringLiteral("voice-1"), QStringLiteral(" Hello\n")));
    // Letter case does reach the hash: this digest differs from the one for "Hello".
    EXPECT_EQ(PhraseCacheKey::derive(QStringLiteral("v"), QStringLiteral("hello")),
              QStringLiteral("v.2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"));
    // An empty phrase is not refused; it gets a key of the same form, the voice, a dot and a
    // digest.
    EXPECT_EQ(PhraseCacheKey::derive(QStringLiteral("v"), QString()),
              QStringLiteral("v.e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));

    // Errors compare by case and by payload, so two http errors with different status codes are
    // different errors.
    EXPECT_EQ(VoiceEngineError::http(404), VoiceEngineError::http(404));
    EXPECT_NE(VoiceEngineError::http(404), VoiceEngineError::http(500));
    EXPECT_NE(VoiceEngineError::network(QStringLiteral("a")), VoiceEngineError::network(QStringLiteral("b")));
    EXPECT_NE(VoiceEngineError::emptyText(), VoiceEngineError::missingAPIKey());
}

} // namespace
