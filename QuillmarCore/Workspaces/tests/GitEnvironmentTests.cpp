// The git environment of a case move and the folder names of repositories.

#include "QuillmarCore/Workspaces/GitEnvironment.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QProcessEnvironment>

#include <cstdlib>

using namespace quillmar::workspaces;

TEST(GitEnvironment, SwitchesOffTerminalPromptingAndKeepsTheRest)
{
    ::setenv("GIT_TERMINAL_PROMPT", "1", 1);
    ::setenv("QUILLMAR_GIT_ENV_PROBE", "kept as is", 1);
    const QMap<QString, QString> environment = gitEnvironment();
    EXPECT_EQ(environment.value(QStringLiteral("GIT_TERMINAL_PROMPT")), QStringLiteral("0"));
    EXPECT_EQ(environment.value(QStringLiteral("QUILLMAR_GIT_ENV_PROBE")), QStringLiteral("kept as is"));
    EXPECT_EQ(environment.size(), QProcessEnvironment::systemEnvironment().keys().size());
    ::unsetenv("QUILLMAR_GIT_ENV_PROBE");
    ::unsetenv("GIT_TERMINAL_PROMPT");
    EXPECT_EQ(gitEnvironment().value(QStringLiteral("GIT_TERMINAL_PROMPT")), QStringLiteral("0"));
}

TEST(GitEnvironment, RepositoryFolderNames)
{
    const struct {
        const char16_t* address;
        const char16_t* folder;
    } cases[] = {
        {u"https://git.example.com/team/Site Builder.git", u"Site-Builder"},
        {u"git@github.com:team/tool.git", u"tool"},
        {u"host:repo.git", u"repo"},
        {u".git", u"repo"},
        {u"a/b/", u"repo"},
        {u"x.git.git", u"x.git"},
        // No "/" or ":": every character stays but the replaced ones, two in a row give two.
        {u"my  repo!", u"my--repo-"},
        {u"...", u"repo"},
        {u"..hidden.", u"hidden"},
        // Letters of any script stay; an accent written as a combining mark is one character.
        {u"https://h/Проект_1.git", u"Проект_1"},
        {u"cafe\u0301 bar", u"cafe\u0301-bar"},
        {u"rocket\U0001F680x", u"rocket-x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(repositoryFolderName(QString::fromUtf16(c.address)), QString::fromUtf16(c.folder))
            << QString::fromUtf16(c.address).toStdString();
}
