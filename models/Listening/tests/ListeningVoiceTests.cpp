// The speech providers' catalogue and the listening settings with their stored form.

#include "models/Foundation/UserDefaults.h"
#include "models/Listening/ListenSettings.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

using Provider = ListenVoiceProvider;

// Fixed expectations pin down the catalogue of speech providers, and the settings are then
// followed from raw texts in memory to JSON in a UserDefaults file. The settings keep style and
// provider as plain text and turn them into enums in the accessors, so an unknown text falls back
// to a default there instead of failing the load. Voices are stored per provider, under its raw
// value, as a list whose gaps are filled from the provider's default pair. The tests that store
// settings share a fixture with its own temporary folder.
TEST(ListeningVoices, theCatalogueOfEachProvider)
{
    struct Case {
        Provider provider;
        const char* name;
        std::optional<QString> account;
        std::pair<QString, QString> defaults;
        qsizetype voiceCount;
        bool onDevice;
        bool dialogue;
    };
    // The device provider is the one without an account, default voices or a voice list. The loop
    // also expects a key page exactly where there is an account, so a new provider needs both or
    // neither.
    const Case cases[] = {
        {Provider::device, "This phone", std::nullopt, {}, 0, true, false},
        {Provider::openAI, "OpenAI", q("quillmar.llm.openai.apiKey"), {q("nova"), q("onyx")}, 11, false, false},
        {Provider::elevenLabs, "ElevenLabs", q("quillmar.tts.elevenlabs.apiKey"),
         {q("21m00Tcm4TlvDq8ikWAM"), q("pNInz6obpgDQGcFmaJgB")}, 7, false, true},
        {Provider::gemini, "Google Gemini", q("quillmar.llm.gemini.apiKey"), {q("Kore"), q("Puck")}, 8, false, true},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(listen_voice_provider::displayName(entry.provider), q(entry.name));
        EXPECT_EQ(listen_voice_provider::keychainAccount(entry.provider), entry.account);
        EXPECT_EQ(listen_voice_provider::apiKeyPage(entry.provider).has_value(), entry.account.has_value());
        EXPECT_EQ(listen_voice_provider::defaultVoices(entry.provider), entry.defaults);
        EXPECT_EQ(listen_voice_provider::voices(entry.provider).size(), entry.voiceCount);
        EXPECT_EQ(listen_voice_provider::isOnDevice(entry.provider), entry.onDevice);
        EXPECT_EQ(listen_voice_provider::rendersDialogue(entry.provider), entry.dialogue);
    }
    EXPECT_EQ(listen_voice_provider::blurb(Provider::openAI), q("gpt-4o-mini-tts \u00B7 natural \u00B7 cheap"));
    const QList<ListenVoiceOption> openAI = listen_voice_provider::voices(Provider::openAI);
    EXPECT_EQ(openAI.first(), (ListenVoiceOption{q("alloy"), q("Alloy")}));
    // Positions are checked as well as ids, so reordering the list counts as a change.
    EXPECT_EQ(openAI.at(7).id, u"nova");
    EXPECT_EQ(listen_voice_provider::voices(Provider::elevenLabs).last(),
              (ListenVoiceOption{q("AZnzlk1XvdvUeBnXmlld"), q("Domi (confident)")}));
    EXPECT_EQ(listen_voice_provider::voices(Provider::gemini).at(2), (ListenVoiceOption{q("Charon"), q("Charon")}));

    // Neither the display name nor another casing is a raw value; the exact text is "openAI".
    EXPECT_EQ(enumFromRawValue<Provider>(u"OpenAI"), std::nullopt);
    EXPECT_EQ(enumFromRawValue<Provider>(u"elevenlabs"), std::nullopt);
    EXPECT_EQ(enumFromRawValue<Provider>(u"openAI"), Provider::openAI);
    EXPECT_EQ(encodeJson(Provider::gemini), QByteArray("\"gemini\""));
    EXPECT_THAT([] { (void)decodeJson<Provider>("\"Gemini\""); }, ThrowsDecodingError(DecodingErrorKind::dataCorrupted));
    checkFieldChanges<ListenVoiceOption>(ListenVoiceOption{q("ash"), q("Ash")}, {
        {"id", [](ListenVoiceOption& v) { v.id = q("echo"); }},
        {"label", [](ListenVoiceOption& v) { v.label = q("Echo"); }},
    });
}

TEST(ListeningSettings, readsRawTextsTolerantly)
{
    checkFieldChanges<ListenSettings>(ListenSettings(), {
        {"styleRaw", [](ListenSettings& s) { s.styleRaw = q("show"); }},
        {"providerRaw", [](ListenSettings& s) { s.providerRaw = q("gemini"); }},
        {"voices", [](ListenSettings& s) { s.voices.insert(q("openAI"), {q("ash")}); }},
        {"showsStyleRaw", [](ListenSettings& s) { s.showsStyleRaw = q("anchor"); }},
    });
    ListenSettings settings;
    EXPECT_EQ(settings.style(), ListenStyle::anchor);
    EXPECT_EQ(settings.provider(), Provider::device);
    EXPECT_EQ(settings.showsStyle(), ListenStyle::show);
    EXPECT_FALSE(settings.hasShowsStyle());
    // None of the three texts is a raw value, two of them just for their case, so the accessors
    // answer as for fresh settings. hasShowsStyle stays false although showsStyleRaw now holds a
    // text: it asks for a known style, not for a stored one.
    settings.providerRaw = q("Gemini");
    settings.styleRaw = q("SHOW");
    settings.showsStyleRaw = q("podcast");
    EXPECT_EQ(settings.provider(), Provider::device);
    EXPECT_EQ(settings.style(), ListenStyle::anchor);
    EXPECT_EQ(settings.showsStyle(), ListenStyle::show);
    EXPECT_FALSE(settings.hasShowsStyle());
    settings.setShowsStyle(ListenStyle::anchor);
    EXPECT_EQ(settings.showsStyleRaw, q("anchor"));
    EXPECT_TRUE(settings.hasShowsStyle());
    EXPECT_EQ(ListenSettings::of(ListenStyle::show, Provider::gemini, {}, std::nullopt),
              (ListenSettings{q("show"), q("gemini"), {}, std::nullopt}));
}

TEST(ListeningSettings, voicesFallBackToTheProvidersDefaults)
{
    // The blank entry, the trailing space, the short list and the third entry each exercise a
    // different rule of voicePair.
    ListenSettings settings = ListenSettings::of(ListenStyle::anchor, Provider::openAI,
                                                 {{q("openAI"), {q("  "), q("echo ")}}, {q("gemini"), {q("Charon")}},
                                                  {q("device"), {q("\tSiri\n"), q("x"), q("ignored")}}},
                                                 std::nullopt);
    // Each position falls back on its own: the blank first voice becomes the default nova, while
    // "echo " is kept without its space.
    EXPECT_EQ(settings.voicePair(Provider::openAI), (std::pair{q("nova"), q("echo")}));
    EXPECT_EQ(settings.voicePair(Provider::gemini), (std::pair{q("Charon"), q("Puck")}));
    // Trimming takes the leading tab but leaves the newline, and the third entry is ignored.
    EXPECT_EQ(settings.voicePair(Provider::device), (std::pair{q("Siri\n"), q("x")}));
    EXPECT_EQ(settings.voicePair(Provider::elevenLabs), listen_voice_provider::defaultVoices(Provider::elevenLabs));
    // The settings' own style is anchor, so with no style passed each speaker number gets the
    // first voice.
    for (const int speaker : {0, 1, 2})
        EXPECT_EQ(settings.voice(speaker, Provider::openAI), u"nova");
    EXPECT_EQ(settings.voice(1, Provider::openAI, ListenStyle::show), u"echo");
    // In a show, speaker 1 has the second voice, and 2, which has none of its own, gets the first.
    EXPECT_EQ(settings.voice(2, Provider::openAI, ListenStyle::show), u"nova");

    ListenSettings fresh;
    // Setting the second voice first fills position 0 with an empty string, which voicePair then
    // reads as the default.
    fresh.setVoice(q("ash"), 1, Provider::openAI);
    EXPECT_EQ(fresh.voices.value(q("openAI")), (QStringList{QString(), q("ash")}));
    EXPECT_EQ(fresh.voicePair(Provider::openAI), (std::pair{q("nova"), q("ash")}));
    // Out-of-range speakers are clamped when writing: 2 sets the second voice and -1 the first.
    // That differs from voice, where 2 reads the first. The leading space is stored as given,
    // since trimming happens on reading.
    fresh.setVoice(q(" sage"), 2, Provider::openAI);
    fresh.setVoice(q("coral"), -1, Provider::openAI);
    EXPECT_EQ(fresh.voices.value(q("openAI")), (QStringList{q("coral"), q(" sage")}));
}

struct StoredSettings : ::testing::Test {
    // Declared before defaults, so it is destroyed after it and the folder outlives the object
    // that uses a file in it.
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("defaults.ini")));
        // A neighbouring key, checked at the end of both tests to show that saving and loading
        // settings leave other entries alone.
        defaults->setString(QStringLiteral("companion.other"), QStringLiteral("kept"));
    }
};

TEST_F(StoredSettings, saveAndLoadRoundTrip)
{
    EXPECT_EQ(ListenSettings::load(*defaults), ListenSettings());
    const ListenSettings settings = ListenSettings::of(ListenStyle::show, Provider::elevenLabs,
                                                       {{q("elevenLabs"), {q("EXAVITQu4vr4xnSDxMaL")}}}, ListenStyle::anchor);
    settings.save(*defaults);
    // Written out first, because the second UserDefaults reads the same file by its path.
    defaults->sync();
    UserDefaults reopened(defaults->filePath());
    EXPECT_EQ(ListenSettings::load(reopened), settings);

    // Stored without "showsStyleRaw", saved again without it.
    defaults->setData(ListenSettings::kDefaultsKey,
                      QByteArray(R"({"styleRaw":"show","providerRaw":"elevenLabs","voices":{}})"));
    const ListenSettings read = ListenSettings::load(*defaults);
    EXPECT_EQ(read.style(), ListenStyle::show);
    EXPECT_EQ(read.provider(), Provider::elevenLabs);
    // An absent showsStyleRaw has to stay absent through load and save, so that "not chosen" isn't
    // turned into a stored choice.
    read.save(*defaults);
    EXPECT_FALSE(parseJson(defaults->data(ListenSettings::kDefaultsKey)).toObject().contains(u"showsStyleRaw"));
    EXPECT_EQ(defaults->stringValue(QStringLiteral("companion.other")), u"kept");
}

TEST_F(StoredSettings, anUnreadableValueReadsAsTheDefaultsAndStaysStored)
{
    // A complete settings object apart from an extra member of 2 MiB, which is expected to read as
    // the defaults.
    const QByteArray oversized = R"({"styleRaw":"show","providerRaw":"gemini","voices":{},"pad":")"
                                 + QByteArray(2 * 1024 * 1024, 'x') + R"("})";
    // One bad member costs the whole value: a missing voices key, a list of numbers or a numeric
    // style gives plain defaults, and the readable "gemini" beside it isn't kept. showsStyleRaw
    // may be absent, but not a number.
    const QByteArray values[] = {
        R"({"styleRaw":"show","providerRaw":"gemini"})",
        R"({"styleRaw":"show","providerRaw":"gemini","voices":{"openAI":[1,2]}})",
        R"({"styleRaw":"show","providerRaw":"gemini","voices":{"openAI":"nova"}})",
        R"({"styleRaw":7,"providerRaw":"gemini","voices":{}})",
        R"({"styleRaw":"show","providerRaw":"gemini","voices":{},"showsStyleRaw":1})",
        R"([{"styleRaw":"show"}])",
        R"({"styleRaw":"show",)",
        oversized,
    };
    for (const QByteArray& value : values) {
        defaults->setData(ListenSettings::kDefaultsKey, value);
        // Only the first 80 bytes go into the failure message, because of the 2 MiB value.
        EXPECT_EQ(ListenSettings::load(*defaults), ListenSettings()) << value.left(80).toStdString();
        // Loading doesn't erase or rewrite what it couldn't read.
        EXPECT_EQ(defaults->data(ListenSettings::kDefaultsKey), value);
    }
    // Unknown raw texts are kept as they are and read through the accessors.
    defaults->setData(ListenSettings::kDefaultsKey,
                      R"({"styleRaw":"podcast","providerRaw":"azure","voices":{},"showsStyleRaw":"podcast"})");
    // Unlike a wrong type, an unknown text doesn't fail the load: "azure" stays in providerRaw
    // while provider() answers device.
    const ListenSettings odd = ListenSettings::load(*defaults);
    EXPECT_EQ(odd.providerRaw, u"azure");
    EXPECT_EQ(odd.provider(), Provider::device);
    EXPECT_EQ(odd.style(), ListenStyle::anchor);
    EXPECT_EQ(odd.showsStyle(), ListenStyle::show);
    EXPECT_EQ(defaults->stringValue(QStringLiteral("companion.other")), u"kept");
}

} // namespace
