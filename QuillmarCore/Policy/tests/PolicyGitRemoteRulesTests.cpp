/*
 * Two tables pin how a remote string is judged before a clone and how a folder name is drawn from
 * it. Each row goes through two entry points, which must agree, so a change to one that misses the
 * other fails here. Refusal is a plain false in the first table and an empty optional in the
 * second. The checks are on the text alone, and HOST stands where a real host would be.
 */
#include "QuillmarCore/Policy/GitRemoteRules.h"

#include "PolicyTestText.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar::policy;

namespace {

TEST(PolicyGitRemoteRules, AcceptsOnlyPlainRepositoryAddresses)
{
    // The scheme is matched without regard to case, and whitespace refuses the whole string
    // wherever it stands, a trailing newline or a no-break space included. The scp-like form needs
    // its "@" ahead of the colon: "git@HOST:team/app.git" passes, "team:x@HOST" does not. A "-"
    // matters only where the host or the whole string begins, so "HOST-x" and a path ending in
    // "/-c" pass.
    const struct {
        const char* remote;
        bool accepted;
    } cases[] = {
        {"https://HOST/team/app.git", true},
        {"ssh://git@HOST/team/app", true},
        {"git@HOST:team/app.git", true},
        {"HTTPS://HOST/app", true},
        {"git://HOST/app", true},
        {"ssh://HOST:2222/app", true},
        {"http://HOST/app.git", false},
        {"file:///tmp/repo", false},
        {"ext::sh -c x", false},
        {"foo@bar://x", false},
        {"--upload-pack=x", false},
        {"-x@HOST:app", false},
        {" https://HOST/app", false},
        {"https://HOST/app\n", false},
        {"https://HOST/my app", false},
        {"https://HOST/my\u00a0app", false},
        {"", false},
        {" ", false},
        {"HOST:team/app", false},
        {"team:x@HOST", false},
        {"/tmp/repo", false},
        // ssh is handed "[user@]host": one that begins with "-" is an option to it.
        {"ssh://-oProxyCommand=x/y", false},
        {"SSH://-oProxyCommand=x/y", false},
        {"ssh://git@-oProxyCommand=x/y", false},
        {"ssh://[-oProxyCommand=x]/y", false},
        {"ssh://-oProxyCommand=x", false},
        {"git@-x:y", false},
        {"git@[-x]:y", false},
        {"git@HOST-x:y", true},
        {"ssh://git@HOST/a-b/-c", true},
        // Only an ssh or scp-like host is checked: git runs no ssh for the other schemes.
        {"https://-HOST/app", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GitRemoteRules::isAcceptableRemote(t(c.remote)), c.accepted) << c.remote;
        EXPECT_EQ(GitRemoteRules::isCloneableURL(t(c.remote)), c.accepted) << c.remote;
    }
}

TEST(PolicyGitRemoteRules, RepositoryName)
{
    // The name is the last part between slashes, trailing slashes ignored, with one lower-case
    // ".git" taken off: "app.git.git" keeps "app.git" and "App.GIT" stays whole. A colon does not
    // part the name, hence "git@HOST:app". The test for dots comes after the suffix is gone:
    // "...git" becomes ".." and is refused.
    const struct {
        const char* remote;
        std::optional<const char*> name;
    } cases[] = {
        {"https://HOST/team/app.git", "app"},
        {"git@HOST:team/app.git", "app"},
        {"https://HOST/team/app/", "app"},
        {"git@HOST:app.git", "git@HOST:app"},
        {"app.git.git", "app.git"},
        {"https://HOST/team/App.GIT", "App.GIT"},
        {".git", std::nullopt},
        {"", std::nullopt},
        // The launch puts the clone in a folder of this name under the workers' folder:
        // nothing that names that folder, its parent or an option.
        {"/", std::nullopt},
        {"///", std::nullopt},
        {"https://h/x/..", std::nullopt},
        {"https://h/x/.", std::nullopt},
        {"https://h/x/...git", std::nullopt},
        {"https://h/x/-rf", std::nullopt},
        {"https://h/x/..app", "..app"},
        {"https://h/x/a-b", "a-b"},
    };
    for (const auto& c : cases) {
        // Turned into QString so that the comparison is by content and not by pointer; a missing
        // name stays a missing optional, distinct from an empty string.
        const std::optional<QString> expected = c.name ? std::optional(t(*c.name)) : std::nullopt;
        EXPECT_EQ(GitRemoteRules::repositoryName(t(c.remote)), expected) << c.remote;
        EXPECT_EQ(GitRemoteRules::repoName(t(c.remote)), expected) << c.remote;
    }
}

} // namespace
