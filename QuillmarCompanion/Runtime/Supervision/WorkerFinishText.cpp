#include "QuillmarCompanion/Runtime/Supervision/WorkerFinish.h"

#include "QuillmarCompanion/Runtime/Support/WorkerRemoval.h"

#include <array>
#include <utility>

namespace quillmar::runtime::finish {

namespace {

// Every step that prints a marker exits 0: any other end counts as a failure. The agent
// configuration files hold the worker's gateway token and bearer headers: they are kept out
// of the commit (excluded, and unstaged should an earlier commit track them) but stay on disk.
// The branch is pushed by its full name: a detached head names no branch git could guess the
// kind of, and a remote without the branch yet would refuse the short name.
constexpr char16_t kScriptHead[] = uR"SH(cd "${QUILLMAR_WORKSPACE:-/app}" 2>/dev/null || { echo QMRESULT:failed; exit 0; }
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo QMRESULT:notrepo; exit 0; }
)SH";
constexpr char16_t kScriptTail[] = uR"SH(git config user.name >/dev/null 2>&1 || git config user.name Quillmar >/dev/null 2>&1
exclude=$(git rev-parse --git-path info/exclude 2>/dev/null)
if [ -n "$exclude" ]; then
  mkdir -p "$(dirname "$exclude")" 2>/dev/null
  for entry in /.mcp.json /.codex/config.toml /.gemini/settings.json; do
    grep -qxF "$entry" "$exclude" 2>/dev/null || echo "$entry" >> "$exclude"
  done
fi
git add -A >/dev/null 2>&1
for file in .mcp.json .codex/config.toml .gemini/settings.json; do
  if git rev-parse -q --verify HEAD >/dev/null 2>&1; then
    git reset -q -- "$file" >/dev/null 2>&1
  else
    git rm -q --cached --ignore-unmatch -- "$file" >/dev/null 2>&1
  fi
done
if ! git diff --cached --quiet >/dev/null 2>&1; then
  git commit -q -m "Quillmar: snapshot on finish" >/dev/null 2>&1 || { echo QMRESULT:failed; exit 0; }
fi
if ! git remote get-url origin >/dev/null 2>&1; then
  if git rev-parse HEAD >/dev/null 2>&1; then echo QMRESULT:committednoremote; else echo QMRESULT:nothing; fi
  exit 0
fi
BRANCH=$(git symbolic-ref --short HEAD 2>/dev/null) || BRANCH=main
[ -n "$BRANCH" ] || BRANCH=main
if git -c credential.helper= -c 'credential.helper=!f() { echo username=x-access-token; echo "password=${GITHUB_TOKEN}"; }; f' push origin "HEAD:refs/heads/${BRANCH}" >/dev/null 2>&1; then
  echo QMRESULT:pushed
else
  echo QMRESULT:pushfail
fi
exit 0
)SH";

} // namespace

QString commitAndPushScript(const QString& committerEmail)
{
    // The address is a setting: quoted, it stays one argument whatever it holds.
    return QString::fromUtf16(kScriptHead) + u"git config user.email >/dev/null 2>&1 || git config user.email "
           + removal::singleQuoted(committerEmail) + u" >/dev/null 2>&1\n" + QString::fromUtf16(kScriptTail);
}

FinishPushOutcome outcomeOf(const QString& output)
{
    static constexpr std::array<std::pair<QStringView, FinishPushOutcome>, 4> kMarkers{{
        {u"QMRESULT:pushed", FinishPushOutcome::pushed},
        {u"QMRESULT:nothing", FinishPushOutcome::nothing},
        {u"QMRESULT:notrepo", FinishPushOutcome::notRepo},
        {u"QMRESULT:committednoremote", FinishPushOutcome::committedNoRemote},
    }};
    for (const auto& [marker, outcome] : kMarkers) {
        if (output.contains(marker))
            return outcome;
    }
    return FinishPushOutcome::failed;
}

QString finishedSentence(const QString& name, FinishPushOutcome outcome)
{
    return u"Finished “" + name
           + (outcome == FinishPushOutcome::pushed ? QStringLiteral("” — changes pushed to its repo.") : QStringLiteral("”."));
}

QString keptSentence(const QString& name)
{
    return u"Kept “" + name + u"” — couldn't push its changes, so its work isn't lost. "
           + u"Open its terminal to push, or Delete it to discard.";
}

} // namespace quillmar::runtime::finish
