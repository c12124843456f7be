/*
 * Checks how a repository URL is accepted or refused, and which git settings an accepted one
 * brings with it. Validation goes from the text to the host, asks the resolver only for names, and
 * turns the addresses it gets into a pin entry, so that git connects to what was checked. The
 * helpers below script the resolver and record the hosts it was asked for, which lets a test prove
 * that a refused URL caused no lookup. Further tests take the address and ref checks one by one,
 * and the last covers the environment that carries the settings to git.
 */
#include "QuillmarCore/SkillPackGit/ValidatedRepoURL.h"

#include "QuillmarCore/Process/tests/AwaitWithin.h"
#include "models/Skills/SkillPack.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <memory>
#include <stdexcept>

using namespace quillmar;
using namespace quillmar::skillpackgit;
using namespace std::chrono_literals;

namespace {

// Answers from a script; "throws.example" fails. Every host asked is recorded.
HostResolver scriptedResolver(std::shared_ptr<QStringList> asked)
{
    // A coroutine lambda reaches its captures through the closure, so the resolver has to outlive
    // the task. The list is shared so the test can read it afterwards.
    return HostResolver([asked](QString host) -> QCoro::Task<QStringList> {
        // Recorded before the failure below, so a lookup that throws is still counted.
        asked->append(host);
        if (host == u"throws.example")
            throw std::runtime_error("resolver down");
        static const QMap<QString, QStringList> answers{
            {u"h"_qs, {u"5.6.7.8"_qs, u"2a01::1"_qs}},
            {u"mixed.example"_qs, {u"1.2.3.4"_qs, u"192.168.1.1"_qs}},
            {u"named.example"_qs, {u"localhost"_qs}},
            {u"xn--bcher-kva.example"_qs, {u"9.9.9.9"_qs}},
        };
        // A host not in the table gets an empty list, which is how nothing.example resolves to no
        // addresses.
        co_return answers.value(host);
    });
}

const GitConfigEntry kNoRedirects{u"http.followRedirects"_qs, u"false"_qs};
const GitConfigEntry kNoProxy{u"http.proxy"_qs, QString()};

// Builds the setting in curl's host:port:address form, with several addresses separated by commas.
GitConfigEntry pin(const char* value)
{
    return {u"http.curloptResolve"_qs, QString::fromUtf8(value)};
}

TEST(ValidatedRepoURL, ChecksTheURLInOrderAndPinsTheResolvedAddresses)
{
    const struct {
        const char* text;
        std::optional<SkillPackErrorCode> refused;
        QList<GitConfigEntry> config;
        QStringList lookups;
    } cases[] = {
        {"", SkillPackErrorCode::urlRequired, {}, {}},
        {"   ", SkillPackErrorCode::urlRequired, {}, {}},
        {" https://h/x \n", std::nullopt, {kNoRedirects, pin("h:443:5.6.7.8,[2a01::1]"), kNoProxy}, {u"h"_qs}},
        {"https://h:8443/x", std::nullopt, {kNoRedirects, pin("h:8443:5.6.7.8,[2a01::1]"), kNoProxy}, {u"h"_qs}},
        {"HTTPS://h/x", std::nullopt, {kNoRedirects, pin("h:443:5.6.7.8,[2a01::1]"), kNoProxy}, {u"h"_qs}},
        {"http://", SkillPackErrorCode::urlNotHTTPS, {}, {}},
        {"http://h/x", SkillPackErrorCode::urlNotHTTPS, {}, {}},
        {"ssh://", SkillPackErrorCode::urlNotHTTPS, {}, {}},
        {"git@h:x", SkillPackErrorCode::urlNotHTTPS, {}, {}},
        {"https://h/x y", SkillPackErrorCode::urlNotHTTPS, {}, {}},
        {"https://u:p@h/x", SkillPackErrorCode::urlHasCredentials, {}, {}},
        {"https://u@h/x", SkillPackErrorCode::urlHasCredentials, {}, {}},
        {"https://:p@h/x", SkillPackErrorCode::urlHasCredentials, {}, {}},
        {"https:///x", SkillPackErrorCode::urlHostMissing, {}, {}},
        // Literals are judged as they stand, never looked up.
        {"https://[::1]/x", SkillPackErrorCode::hostNotPublic, {}, {}},
        {"https://10.1.2.3/x", SkillPackErrorCode::hostNotPublic, {}, {}},
        {"https://192.0.99.1/x", SkillPackErrorCode::hostNotPublic, {}, {}},
        {"https://0177.0.0.1/x", SkillPackErrorCode::hostNotPublic, {}, {}},
        {"https://[fe80::1%25en0]/x", SkillPackErrorCode::hostNotPublic, {}, {}},
        {"https://1.2.3.4/x", std::nullopt, {kNoRedirects, kNoProxy}, {}},
        {"https://[2a01::1]:8443/x", std::nullopt, {kNoRedirects, kNoProxy}, {}},
        // Every address must be public.
        {"https://mixed.example/x", SkillPackErrorCode::hostNotPublic, {}, {u"mixed.example"_qs}},
        {"https://nothing.example/x", SkillPackErrorCode::hostNotPublic, {}, {u"nothing.example"_qs}},
        {"https://named.example/x", SkillPackErrorCode::hostNotPublic, {}, {u"named.example"_qs}},
        {"https://throws.example/x", SkillPackErrorCode::hostUnresolvable, {}, {u"throws.example"_qs}},
        // A name is looked up and pinned in the ASCII form the transport connects to.
        {"https://Bücher.example/x", std::nullopt, {kNoRedirects, pin("xn--bcher-kva.example:443:9.9.9.9"), kNoProxy},
         {u"xn--bcher-kva.example"_qs}},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        auto asked = std::make_shared<QStringList>();
        try {
            // Only SkillPackError is caught, so the resolver's runtime_error must arrive here as
            // hostUnresolvable; any other exception ends the test as a failure.
            const ValidatedRepoURL validated =
                tests::awaitWithin(ValidatedRepoURL::validate(text, scriptedResolver(asked)), 10s);
            EXPECT_FALSE(c.refused) << "validated";
            // The URL is kept as typed apart from the trimming: HTTPS stays in capitals and Bücher
            // keeps its umlaut. Only the pin uses the ASCII host.
            EXPECT_EQ(validated, (ValidatedRepoURL{text.trimmed(), c.config}));
        } catch (const SkillPackError& error) {
            EXPECT_EQ(std::optional(error.code()), c.refused);
        }
        // Checked for refusals too: an early refusal must leave this list empty.
        EXPECT_EQ(*asked, c.lookups);
    }
}

TEST(ValidatedRepoURL, ReadsDottedQuadsAndLiterals)
{
    using Octets = std::array<int, 4>;
    // Four parts are required, each a number from 0 to 255. Leading zeros and signs are read as
    // part of the number, so +1.-0.3.255 gives 1, 0, 3, 255, while -1 is out of range and
    // 99999999999 does not fit an int.
    const std::pair<const char*, std::optional<Octets>> quads[] = {
        {"1.2.3.4", Octets{1, 2, 3, 4}},   {"01.2.3.4", Octets{1, 2, 3, 4}}, {"+1.-0.3.255", Octets{1, 0, 3, 255}},
        {"1.2.3", std::nullopt},          {"1.2.3.4.5", std::nullopt},     {"1..3.4", std::nullopt},
        {"1.2.3.256", std::nullopt},      {"a.b.c.d", std::nullopt},       {"-1.2.3.4", std::nullopt},
        {" 1.2.3.4", std::nullopt},       {"1.2.3.+", std::nullopt},       {"1.2.3.99999999999", std::nullopt},
    };
    for (const auto& [text, octets] : quads)
        EXPECT_EQ(ValidatedRepoURL::ipv4Octets(QString::fromUtf8(text)), octets) << text;

    // IPv6 counts with or without brackets, but brackets alone don't make a literal: [h] is still
    // a name.
    const std::pair<const char*, bool> literals[] = {
        {"1.2.3.4", true}, {"[::1]", true}, {"2a01::1", true}, {"h", false}, {"1.2.3", false}, {"[h]", false},
    };
    for (const auto& [text, literal] : literals)
        EXPECT_EQ(ValidatedRepoURL::isIPLiteral(QString::fromUtf8(text)), literal) << text;
}

TEST(ValidatedRepoURL, TellsPublicAddressesFromTheOthers)
{
    const char* publicAddresses[] = {
        "1.2.3.4",       "8.8.8.8", "100.63.255.255", "100.128.0.1", "172.15.0.1", "172.32.0.1", "169.253.0.1",
        "198.20.0.1",    " 1.2.3.4\t", "2a01::1",    "2001:db80::1", "fe8::1",     "2002:102:304::1",
        "::ffff:1.2.3.4",
    };
    for (const char* address : publicAddresses)
        EXPECT_FALSE(ValidatedRepoURL::isNonPublicAddress(QString::fromUtf8(address))) << address;

    const char* others[] = {
        "0.1.2.3",          "10.0.0.1",          "100.64.0.0",   "127.0.0.1",     "169.254.169.254",
        "172.16.0.1",       "172.31.255.255",    "192.0.99.1",   "192.168.1.1",   "198.18.0.1",
        "198.19.255.255",   "198.51.7.7",        "203.0.200.1",  "224.0.0.1",     "255.255.255.255",
        "::",               "::1",               "[::1]",        "::ffff:127.0.0.1", "2001:db8::1",
        "FC00::1",          "fd12::1",           "fe80::1%en0",  "[fe80::1%en0]", "febf::1",
        "fec0::1",          "ff02::1",           "::fc00:1",     "64:ff9b::a00:1", "2002:a00:1::",
        // No address at all: never handed on.
        "localhost",        "",                  "1.2.3",        "01.2.3.4",
    };
    for (const char* address : others)
        EXPECT_TRUE(ValidatedRepoURL::isNonPublicAddress(QString::fromUtf8(address))) << address;
}

TEST(ValidatedRepoURL, RefPatterns)
{
    // Forty lower-case hex digits, the length of a full SHA-1 commit id. The cases cut it to 7 and
    // 6 and extend it to 41 to find both ends of the commit range.
    const QString hex = u"0123456789abcdef0123456789abcdef01234567"_qs;
    // A commit is 7 to 40 lower-case hex digits, and such text also passes as a branch name.
    // Branch names go up to 200 characters and can't start with a dash, which git could take for
    // an option. The cases ending in a newline matter because a plain $ in a regular expression
    // also matches just before a final newline.
    const struct {
        QString ref;
        bool commit;
        bool branch;
    } cases[] = {
        {QString(), false, false},
        {u"   "_qs, false, false},
        {u"main"_qs, false, true},
        {u"feature/x_1.2-rc"_qs, false, true},
        {u"a..b"_qs, false, true},
        {u"-main"_qs, false, false},
        {u".hidden"_qs, false, false},
        {u"a b"_qs, false, false},
        {u"main\n"_qs, false, false},
        {hex.left(7) + u"\n", false, false},
        {hex.left(7), true, true},
        {hex.left(6), false, true},
        {hex, true, true},
        {hex + u'8', false, true},
        {u"ABCDEF0"_qs, false, true},
        {QString(200, u'r'), false, true},
        {QString(201, u'r'), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ref.toStdString());
        EXPECT_EQ(ValidatedRepoURL::commitPattern().match(c.ref).hasMatch(), c.commit);
        EXPECT_EQ(ValidatedRepoURL::refPattern().match(c.ref).hasMatch(), c.branch);
    }
}

TEST(GitRunner, LockedEnvironmentHoldsTheSixEntriesAndTheConfigurationPairs)
{
    const QMap<QString, QString> bare = GitRunner::lockedEnvironment(u"/scratch/home"_qs, {});
    // Comparing the whole map means an additional variable fails the test as well as a missing
    // one. Without settings there is no GIT_CONFIG_COUNT.
    EXPECT_EQ(bare, (QMap<QString, QString>{
                        {u"PATH"_qs, u"/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"_qs},
                        {u"HOME"_qs, u"/scratch/home"_qs},
                        {u"GIT_TERMINAL_PROMPT"_qs, u"0"_qs},
                        {u"GIT_CONFIG_NOSYSTEM"_qs, u"1"_qs},
                        {u"GIT_CONFIG_GLOBAL"_qs, u"/dev/null"_qs},
                        {u"GIT_ALLOW_PROTOCOL"_qs, u"https"_qs},
                    }));

    QMap<QString, QString> expected = bare;
    // Git reads as many key and value pairs as the count says, numbered from 0, so two settings
    // need the count 2 and the suffixes 0 and 1.
    expected.insert(u"GIT_CONFIG_COUNT"_qs, u"2"_qs);
    expected.insert(u"GIT_CONFIG_KEY_0"_qs, u"http.followRedirects"_qs);
    expected.insert(u"GIT_CONFIG_VALUE_0"_qs, u"false"_qs);
    expected.insert(u"GIT_CONFIG_KEY_1"_qs, u"http.proxy"_qs);
    expected.insert(u"GIT_CONFIG_VALUE_1"_qs, QString());
    const QMap<QString, QString> pinned = GitRunner::lockedEnvironment(u"/scratch/home"_qs, {kNoRedirects, kNoProxy});
    // Six fixed entries, one count and two pairs: 6 + 1 + 4 = 11.
    EXPECT_EQ(pinned.size(), 11);
    EXPECT_EQ(pinned, expected);
}

} // namespace
