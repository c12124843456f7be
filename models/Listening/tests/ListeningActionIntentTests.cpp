#include "models/Listening/QuillmarActionIntent.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

TEST(ActionIntentKeywords, SentencesThatMayAskForAnAction)
{
    const std::pair<const char*, bool> table[] = {
        {"remind me every weekday at 8", true},
        {"what did the nightly job do?", false},
        {"can you schedule it for tomorrow?", true},
        {"Run the backup", true},
        {"RUN", true},
        {"running", false},
        {"the kick-off meeting", true},
        {"run2", true},
        {"2run", true},
        {"rerunning the tests", false},
        {"", false},
        {"?!.,;:-- ...", false},
        {"12345", false},
        {"what happened today", false},
        {"teach me Kubernetes?", true},
        {"is there an episode?", true},
        {"launch it", true},
        {"do it?", false},
        {"é-run-é", true},
        {"érun", false},
    };
    for (const auto& [sentence, expected] : table)
        EXPECT_EQ(QuillmarActionIntent::mightBeAction(QString::fromUtf8(sentence)), expected) << sentence;
}

TEST(ActionIntentKeywords, LongTextsAreScannedToTheirEnd)
{
    const QString filler = QStringLiteral("lorem ipsum, dolor. ").repeated(1024 * 1024 / 20 / 2);
    EXPECT_FALSE(QuillmarActionIntent::mightBeAction(filler));
    EXPECT_TRUE(QuillmarActionIntent::mightBeAction(QString(filler + QStringLiteral("start"))));
    EXPECT_FALSE(QuillmarActionIntent::mightBeAction(QString(QStringLiteral("start ") + filler + u'?')));
    EXPECT_TRUE(QuillmarActionIntent::mightBeAction(QString(QStringLiteral("why? ") + filler + QStringLiteral("podcast"))));
}

TEST(ActionIntentKeywords, WordSetsAreLowerCaseAndStrongWordsTrigger)
{
    EXPECT_EQ(QuillmarActionIntent::triggerWords().size(), 29);
    EXPECT_EQ(QuillmarActionIntent::strongWords().size(), 6);
    for (const QString& word : QuillmarActionIntent::strongWords())
        EXPECT_TRUE(QuillmarActionIntent::triggerWords().contains(word)) << word.toStdString();
    for (const QString& word : QuillmarActionIntent::triggerWords()) {
        EXPECT_EQ(word, word.toLower());
        EXPECT_TRUE(QuillmarActionIntent::mightBeAction(word)) << word.toStdString();
    }
}
