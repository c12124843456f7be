#include "QuillmarCore/Moves/MoveOrigin.h"

#include "QuillmarCore/Workspaces/MoveOriginHost.h"
#include "models/Foundation/Error.h"

#include "LogCapture.h"
#include "MoveSamples.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <QStringList>

#include <chrono>
#include <ostream>
#include <stdexcept>

using namespace quillmar;
using namespace quillmar::moves;
using namespace quillmar::tests;
using namespace Qt::StringLiterals;

namespace quillmar::moves::MoveOriginMint {

inline void PrintTo(const Failure& failure, std::ostream* os)
{
    *os << '"' << failure.explanation().toStdString() << '"';
}

} // namespace quillmar::moves::MoveOriginMint

namespace {

const QString kOriginToken = u"ghp_s3cr3t/t0ken+x"_s;

// Answers each createRepository with `fullName`, or throws `error` when there is one, after
// one turn of the event loop; records the names asked for.
class RecordingOriginHost final : public workspaces::MoveOriginHost {
public:
    QCoro::Task<QString> createRepository(QString name) override
    {
        names.append(name);
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (error)
            std::rethrow_exception(error);
        // A copy: co_return of a non-const lvalue moves from it.
        co_return std::as_const(fullName);
    }

    QString webBase() const override { return base; }

    QString fullName = u"octo/quillmar-case-x"_s;
    QString base;
    std::exception_ptr error;
    QStringList names;
};

MoveOriginMint::Outcome mintWith(RecordingOriginHost& host, const std::optional<QString>& token)
{
    return runWithin(MoveOriginMint::mint(moveSession(), token, host));
}

} // namespace

TEST(MoveOriginMint, SlugIsTheLowerCaseCaseUuid)
{
    const QString slug = MoveOriginMint::slug(moveSession());
    EXPECT_EQ(slug, u"quillmar-case-"_s + kMoveSessionText);
    EXPECT_EQ(slug.size(), 50);
    EXPECT_EQ(MoveOriginMint::slug(*WorkSessionID::fromString(u"ABCDEF01-2345-4789-ABCD-EF0123456789"_s)),
              u"quillmar-case-abcdef01-2345-4789-abcd-ef0123456789"_s);
}

TEST(MoveOriginMint, PushUrlPercentEncodesEverythingButLettersMarksAndDigits)
{
    const QList<std::pair<QString, QString>> tokens{
        {u""_s, u""_s},
        {u"/"_s, u"%2F"_s},
        {u"+"_s, u"%2B"_s},
        {u"\u00e9"_s, u"\u00e9"_s},
        {u"e\u0301"_s, u"e\u0301"_s},
        {u"ghp_Ab9"_s, u"ghp%5FAb9"_s},
        // Nothing in the token can end the credentials or change the host.
        {u"a@evil.example:1/x?#"_s, u"a%40evil%2Eexample%3A1%2Fx%3F%23"_s},
        {u"%41"_s, u"%2541"_s},
        {u"\U0001F44D"_s, u"%F0%9F%91%8D"_s},
        // A lone surrogate has no UTF-8 form: encoded as U+FFFD, never passed through raw.
        {QString(QChar(0xD800)) + u"@evil.example"_s, u"%EF%BF%BD%40evil%2Eexample"_s},
    };
    for (const auto& [token, encoded] : tokens) {
        SCOPED_TRACE(token.toStdString());
        EXPECT_EQ(MoveOriginMint::pushURL(u"octo/repo"_s, token, u"https://github.com"),
                  u"https://x-access-token:"_s + encoded + u"@github.com/octo/repo.git"_s);
    }
}

TEST(MoveOriginMint, MintsTheOriginOfTheHostsFullNameVerbatim)
{
    for (const QString& fullName : {u"octo/quillmar-case-x"_s, u"some one/../x y"_s}) {
        SCOPED_TRACE(fullName.toStdString());
        RecordingOriginHost host;
        host.fullName = fullName;
        LogCapture log("com.quillmar.core.moves");
        const MoveOriginMint::Outcome outcome = mintWith(host, kOriginToken);

        EXPECT_EQ(host.names, QStringList{MoveOriginMint::slug(moveSession())});
        ASSERT_TRUE(std::holds_alternative<MoveOrigin>(outcome));
        const MoveOrigin& origin = std::get<MoveOrigin>(outcome);
        EXPECT_EQ(origin.slug, fullName);
        EXPECT_EQ(origin.displayURL, u"https://github.com/"_s + fullName + u".git"_s);
        EXPECT_EQ(origin.pushURL, u"https://x-access-token:ghp%5Fs3cr3t%2Ft0ken%2Bx@github.com/"_s + fullName + u".git"_s);
        EXPECT_EQ(log.lines, QStringList{u"info move origin ready: "_s + origin.displayURL});
        EXPECT_FALSE(log.lines.join(u'\n').contains(u"s3cr3t"_s));
    }
}

TEST(MoveOriginMint, BothURLsFollowTheHostsWebBase)
{
    RecordingOriginHost host;
    host.base = u"http://127.0.0.1:8123"_s;
    const MoveOriginMint::Outcome outcome = mintWith(host, kOriginToken);
    ASSERT_TRUE(std::holds_alternative<MoveOrigin>(outcome));
    EXPECT_EQ(std::get<MoveOrigin>(outcome).displayURL, u"http://127.0.0.1:8123/octo/quillmar-case-x.git"_s);
    EXPECT_EQ(std::get<MoveOrigin>(outcome).pushURL,
              u"http://x-access-token:ghp%5Fs3cr3t%2Ft0ken%2Bx@127.0.0.1:8123/octo/quillmar-case-x.git"_s);
}

TEST(MoveOriginMint, WithoutATokenTheHostIsNeverAsked)
{
    for (const std::optional<QString>& token : {std::optional<QString>(), std::optional<QString>(u""_s)}) {
        RecordingOriginHost host;
        EXPECT_EQ(mintWith(host, token), MoveOriginMint::Outcome(MoveOriginMint::Failure::noToken()));
        EXPECT_TRUE(host.names.isEmpty());
    }
}

TEST(MoveOriginMint, AHostErrorBecomesHostRefusedWithItsSentence)
{
    const QList<std::pair<std::exception_ptr, QString>> errors{
        {std::make_exception_ptr(Error(3, u"GitHub refused the token"_s)), u"GitHub refused the token"_s},
        {std::make_exception_ptr(std::runtime_error("connection reset")), u"connection reset"_s},
    };
    for (const auto& [error, message] : errors) {
        SCOPED_TRACE(message.toStdString());
        RecordingOriginHost host;
        host.error = error;
        LogCapture log("com.quillmar.core.moves");
        EXPECT_EQ(mintWith(host, kOriginToken), MoveOriginMint::Outcome(MoveOriginMint::Failure::hostRefused(message)));
        EXPECT_EQ(host.names.size(), 1);
        EXPECT_FALSE(log.lines.join(u'\n').contains(u"s3cr3t"_s));
    }
}

TEST(MoveOriginMint, FailureSentencesWordForWord)
{
    EXPECT_EQ(MoveOriginMint::Failure::noToken().explanation(),
              u"Moving a case off a box needs somewhere to publish its work, and Quillmar uses your own GitHub account "
              u"for that. Add a GitHub token in Settings \u203A Automation sources, then try the move again. Nothing "
              u"has been stopped."_s);
    EXPECT_EQ(MoveOriginMint::Failure::hostRefused(u"rate limited"_s).explanation(),
              u"Couldn't create a private repository for this case's work: rate limited. Nothing has been stopped."_s);
}
