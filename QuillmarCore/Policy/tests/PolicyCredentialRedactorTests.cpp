#include "QuillmarCore/Policy/CredentialRedactor.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace credential_redactor_tests {

namespace CredentialRedactor = quillmar::policy::CredentialRedactor;

QString t(const char* utf8) { return QString::fromUtf8(utf8); }

// Made-up values in each vendor's published form; none of them is a real credential.
const char* const kRsaBlock = "-----BEGIN RSA PRIVATE KEY-----\n"
                              "MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun\n"
                              "VTLw7onLRnrq0/IzW7yWR7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxK\n"
                              "-----END RSA PRIVATE KEY-----";
const char* const kOpenSshBlock = "-----BEGIN OPENSSH PRIVATE KEY-----\n"
                                  "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
                                  "-----END OPENSSH PRIVATE KEY-----";
const char* const kGitHubClassic = "ghp_R2d2C3poK9xWq7LmN4vB8zYt1Hs6Jf0AeUgI";
const char* const kGitHubFine = "github_pat_11ABCDEFG0aBcDeFgHiJkL_mNoPqRsTuVwXyZ0123456789";
const char* const kAnthropic = "sk-ant-api03-Xq9Lm2Vb7Ns4Kd1Pw8Rt5Yz3-Hj6Gf0Cu_Ae2Io9";
const char* const kOpenAIProject = "sk-proj-4fGh7Jk2Lm9Nb3Vc6Xz8Qw1Er5Ty0Ui";
const char* const kOpenAILegacy = "sk-9aZ8bY7cX6dW5eV4fU3gT2hS1iR0jQ";
const char* const kGoogle = "AIzaSyD4kP9mQ2vX7nL3bR8wT1cH6jF0gE5yU-i";
const char* const kSlack = "xoxb-2048613975-5081726394-aB3dE6gH9jK2mN5p";
const char* const kJwt = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9"
                         ".eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkFkYSJ9"
                         ".Q2l0cn6o8b4xJ7kVd0sRwE1yHf3uLm9_T5aPzNg-KcY";

QString marker(const char* label) { return t("\u2039redacted: ") + t(label) + t("\u203a"); }

struct Case {
    const char* name;
    QString input;
    QString expected;
};

TEST(CredentialRedactor, EveryRuleCompilesAndRedactsItsSample)
{
    const QList<CredentialRedactor::Rule>& rules = CredentialRedactor::rules();
    ASSERT_EQ(rules.size(), 12);
    // One sample per rule, in table order; each must be caught by its own rule alone.
    const QString samples[] = {
        t(kRsaBlock),
        t("AKIAIOSFODNN7EXAMPLE"),
        t(kGitHubClassic),
        t(kGitHubFine),
        t(kAnthropic),
        t(kOpenAIProject),
        t(kGoogle),
        t(kSlack),
        t(kJwt),
        t("https://deploy:Tr0ub4dor&3@git.example.com"),
        t("client_secret: 'Zx81-pq7Lm'"),
        t("Bearer 0a1b2c3d4e5f6a7b8c9d0e1f"),
    };
    for (qsizetype i = 0; i < rules.size(); ++i) {
        const QString redacted = CredentialRedactor::redact(samples[i], {rules[i]});
        EXPECT_NE(redacted, samples[i]) << "rule " << i << " (" << rules[i].label.toStdString() << ")";
        EXPECT_NE(redacted, CredentialRedactor::uncheckedMarker()) << "rule " << i << " failed";
        EXPECT_TRUE(redacted.contains(t("\u2039redacted: ") + rules[i].label + t("\u203a"))) << redacted.toStdString();
    }
}

TEST(CredentialRedactor, RealisticSamplesInSurroundingText)
{
    const QList<Case> cases = {
        {"private key across lines", t("key:\n") + t(kRsaBlock) + t("\nthen more"),
         t("key:\n") + marker("private key") + t("\nthen more")},
        {"two private-key blocks", t(kRsaBlock) + t("\nand\n") + t(kOpenSshBlock),
         marker("private key") + t("\nand\n") + marker("private key")},
        {"long-term AWS key id", t("export AWS_ACCESS_KEY_ID AKIAIOSFODNN7EXAMPLE now"),
         t("export AWS_ACCESS_KEY_ID ") + marker("AWS key") + t(" now")},
        {"temporary AWS key id", t("id=ASIAY34FZKBOKMUTVV7A."), t("id=") + marker("AWS key") + t(".")},
        {"AWS id one character short", t("AKIAIOSFODNN7EXAMPL"), t("AKIAIOSFODNN7EXAMPL")},
        {"classic GitHub token", t("push with ") + t(kGitHubClassic) + t(" please"),
         t("push with ") + marker("GitHub token") + t(" please")},
        {"fine-grained GitHub token", t("(") + t(kGitHubFine) + t(")"), t("(") + marker("GitHub token") + t(")")},
        {"Anthropic key", t("use ") + t(kAnthropic), t("use ") + marker("Anthropic key")},
        {"OpenAI project key", t("key ") + t(kOpenAIProject) + t(" ok"), t("key ") + marker("OpenAI key") + t(" ok")},
        {"OpenAI legacy key", t(kOpenAILegacy), marker("OpenAI key")},
        {"Google key", t("maps: ") + t(kGoogle) + t("!"), t("maps: ") + marker("Google key") + t("!")},
        {"Slack token", t("bot ") + t(kSlack), t("bot ") + marker("Slack token")},
        {"JWT", t("cookie ") + t(kJwt) + t(" end"), t("cookie ") + marker("token") + t(" end")},
        {"JWT with a short segment", t("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjF9.abc123"),
         t("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjF9.abc123")},
        {"credentials in a URL", t("clone postgres://app:s3cr3t-Pass@db.internal:5432/app now"),
         t("clone ") + marker("credential in URL") + t("db.internal:5432/app now")},
        {"URL without a password", t("see https://user@example.com/x"), t("see https://user@example.com/x")},
        {"quoted password setting", t("DB_PASSWORD=\"hunter2hunter2\" next"),
         t("DB_PASSWORD=") + marker("secret") + t(" next")},
        {"setting with a colon and spaces", t("Api-Key :  'q8W3e5R7t9Y1' rest"),
         t("Api-Key=") + marker("secret") + t(" rest")},
        {"access key setting", t("aws_secret_access_key=wJalrXUtnFEMI/K7MDENG"),
         t("aws_secret_access_key=") + marker("secret")},
        {"setting name after other text", t("cfg.db-password: 'Pa55word!x' and client-SECRET:abcdefgh1"),
         t("cfg.db-password=") + marker("secret") + t(" and client-SECRET=") + marker("secret")},
        {"name that only contains the word", t("token_count=12345678 secretive=abcdefghij"),
         t("token_count=12345678 secretive=abcdefghij")},
        {"seven-character value", t("password=\"hunter2\""), t("password=\"hunter2\"")},
        {"bearer header", t("Authorization: Bearer abcDEF123456ghiJKL7890xyz\nAccept: */*"),
         t("Authorization: ") + marker("bearer token") + t("\nAccept: */*")},
        {"short bearer token", t("Authorization: bearer abc123def456"), t("Authorization: bearer abc123def456")},
        {"vendor key as a setting's value is marked once", t("OPENAI_API_KEY=") + t(kOpenAIProject),
         t("OPENAI_API_KEY=") + marker("OpenAI key")},
        {"GitHub token in a quoted setting", t("token: \"") + t(kGitHubClassic) + t("\""),
         t("token: \"") + marker("GitHub token") + t("\"")},
        {"JWT as a bearer token", t("Bearer ") + t(kJwt), t("Bearer ") + marker("token")},
        {"plain prose", t("The token count rose; see the password policy page."),
         t("The token count rose; see the password policy page.")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CredentialRedactor::redact(c.input), c.expected) << c.name;
        EXPECT_EQ(CredentialRedactor::containsSecret(c.input), c.input != c.expected) << c.name;
    }
}

TEST(CredentialRedactor, RedactingTwiceChangesNothing)
{
    const QString text = t("goal: ship it\n") + t(kRsaBlock) + t("\nAKIAIOSFODNN7EXAMPLE ") + t(kSlack) +
                         t("\nSECRET_TOKEN='abcdefgh12345'; url https://u:p4ssw0rd@h.example/x\nBearer ") +
                         t("abcdefghijklmnopqrstuvwxyz ") + t(kJwt) + t(" api_key: ") + t(kGoogle);
    const QString once = CredentialRedactor::redact(text);
    ASSERT_NE(once, text);
    EXPECT_EQ(CredentialRedactor::redact(once), once);
    EXPECT_FALSE(CredentialRedactor::containsSecret(once));
    EXPECT_FALSE(CredentialRedactor::containsSecret(CredentialRedactor::uncheckedMarker()));
}

TEST(CredentialRedactor, FailsClosedOnABrokenRuleOrASearchThatGivesUp)
{
    const QString text = t("nothing secret ") + t(kGitHubClassic);
    QList<CredentialRedactor::Rule> table = CredentialRedactor::rules();
    table.insert(1, {t("broken"), t("([unclosed"), t("x")});
    EXPECT_EQ(CredentialRedactor::redact(text, table), CredentialRedactor::uncheckedMarker());
    EXPECT_EQ(CredentialRedactor::redact(t("no secret at all"), table), CredentialRedactor::uncheckedMarker());

    // Nested repeats that backtrack without end on a long run with no match.
    const QList<CredentialRedactor::Rule> runaway = {{t("runaway"), t("^(a+)+$"), t("x")}};
    EXPECT_EQ(CredentialRedactor::redact(QString(64, u'a') + u'!', runaway),
              CredentialRedactor::uncheckedMarker());
}

TEST(CredentialRedactor, AcceptsAnyText)
{
    EXPECT_EQ(CredentialRedactor::redact(QString()), QString());
    EXPECT_EQ(CredentialRedactor::redact(t(" \n\t ")), t(" \n\t "));
    EXPECT_FALSE(CredentialRedactor::containsSecret(QString()));

    // A lone surrogate cannot be matched against; it becomes U+FFFD and the rest is checked.
    QString lone = t("x ") + t(kGitHubClassic) + t(" y");
    lone.append(QChar(0xD800));
    lone.prepend(QChar(0xDC00));
    QString expected = t("x ") + marker("GitHub token") + t(" y");
    expected.append(QChar::ReplacementCharacter);
    expected.prepend(QChar::ReplacementCharacter);
    EXPECT_EQ(CredentialRedactor::redact(lone), expected);
    QString loneOnly = t("plain");
    loneOnly.append(QChar(0xD83D));
    EXPECT_FALSE(CredentialRedactor::containsSecret(loneOnly));

    // CR LF line ends and a large text: each key found, nothing else touched.
    QString big;
    const QString line = t("2026-03-14 09:05:01 INFO worker ready; retries=3; path=/srv/app/current\r\n");
    while (big.size() < 1024 * 1024)
        big += line;
    const QString withKeys = big + t("AKIAIOSFODNN7EXAMPLE\r\n") + big;
    EXPECT_EQ(CredentialRedactor::redact(withKeys), big + marker("AWS key") + t("\r\n") + big);
    // Long runs of the characters a setting's name is made of are read once, not given up on.
    for (const QString& run : QList<QString>{QString(1024 * 1024, u'-'), QString(1024 * 1024, u'f') + t("token: abc")})
        EXPECT_EQ(CredentialRedactor::redact(run), run);
    const QString longName = QString(300000, u'x') + t("_token = 'abcdefgh1'");
    EXPECT_EQ(CredentialRedactor::redact(longName), QString(300000, u'x') + t("_token=") + marker("secret"));
    // A begin marker with no end in a long text is no match, and not a search that gives up.
    const QString openBlock = t("-----BEGIN RSA PRIVATE KEY-----\n") + big;
    EXPECT_EQ(CredentialRedactor::redact(openBlock), openBlock);
}

} // namespace credential_redactor_tests
