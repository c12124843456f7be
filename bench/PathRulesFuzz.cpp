// Generated paths through the inbox and confinement rules, against a reference built on
// QDir::cleanPath and the kernel's own link resolution, over a real tree with links that lead
// in, out and round in circles; and generated text through the page frontmatter reader and
// the page parser. A path outside its folder, a refusal of a plain inside path, a crash or a
// broken invariant stops the run with the seed and the input. Seeded; runs for a time.
//
// Run by hand (best from a sanitizer build): quillmar_pathrulesfuzz [--seconds 60] [--seed N]

#include "QuillmarCore/Knowledge/KnowledgeSurfacing.h"
#include "QuillmarCore/Knowledge/QKFFormat.h"
#include "QuillmarCore/Workspaces/StagedPathRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

using namespace quillmar;
using workspaces::StagedPathRules;

namespace {

// Builds a small tree of folders, files and links, then checks generated input against it in
// rounds until the time is up. Each round makes one path and one page text from a shared
// generator. The path goes through the three path rules, whose answers are compared with a lexical
// reference and with what the kernel resolves. The text goes through the page readers, whose
// results must agree with each other. The tree must exist before the first round, and the first
// mismatch ends the process through fail, which prints the seed kept here.
quint64 g_seed = 0;

[[noreturn]] void fail(const char* what, const QString& input, const QString& got = {})
{
    std::fprintf(stderr, "seed %llu: %s\n  input: %s\n  got:   %s\n", static_cast<unsigned long long>(g_seed), what,
                 qPrintable(input), qPrintable(got));
    std::exit(1);
}

// The kernel's resolution of every link; empty when the path does not resolve.
QString kernelPath(const QString& path)
{
    // realpath writes up to PATH_MAX bytes here. It fails on a missing file, a dangling link or a
    // loop, and the callers read the empty result as "no kernel answer to compare with".
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buffer))
        return {};
    return QFile::decodeName(buffer);
}

bool inside(const QString& path, const QString& folder)
{
    // The added slash keeps a sibling such as inbox-sibling from passing as inbox. The size check
    // refuses the folder itself written with a trailing slash, so a path must name something below
    // the folder.
    return path.startsWith(folder + u'/') && path.size() > folder.size() + 1;
}

template <typename T, qsizetype N>
const T& pick(QRandomGenerator& random, const T (&items)[N])
{
    return items[random.bounded(static_cast<int>(N))];
}

// The inbox rule written out again from its description, on QDir::cleanPath.
std::optional<QString> referenceInbox(const QString& path, const QString& inbox)
{
    // At most one prefix is removed, the first that matches in list order, so the order of
    // inboxPrefixes matters.
    QString rest = path.trimmed();
    for (const QStringView prefix : StagedPathRules::inboxPrefixes) {
        if (rest.startsWith(prefix)) {
            rest = rest.mid(prefix.size());
            break;
        }
    }
    // A rest that still starts with a slash is refused instead of being joined below the inbox.
    if (rest.isEmpty() || rest.startsWith(u'/'))
        return std::nullopt;
    // Cleaning is purely textual and follows no links. A rest of "a/../b" gives inbox/b, while
    // "../inbox-sibling/x.pdf" climbs out and "." gives the inbox itself; inside then refuses
    // both.
    const QString result = QDir::cleanPath(QDir::cleanPath(inbox) + u'/' + rest);
    return inside(result, QDir::cleanPath(inbox)) ? std::optional(result) : std::nullopt;
}

QString randomPath(QRandomGenerator& random, const QString& root)
{
    // The empty part yields doubled slashes, and "%2e%2e" is a plain file name here, since neither
    // cleanPath nor the kernel decodes it.
    static const QString parts[] = {u"a"_qs,     u"b"_qs,     u".."_qs,    u"."_qs,    QString(),     u"up"_qs,
                                    u"in"_qs,    u"loop"_qs,  u"x.pdf"_qs, u"inbox"_qs, u"app"_qs,    u"%2e%2e"_qs,
                                    u"é.png"_qs, u"out"_qs,   u"file"_qs,  u"dangling"_qs, u"A"_qs,   u" "_qs};
    static const QString starts[] = {u"/app/inbox/"_qs, u"app/inbox/"_qs, u"./inbox/"_qs, u"/inbox/"_qs, u"inbox/"_qs,
                                     u"/"_qs,           QString(),        u"  "_qs,       u"/app/inbox"_qs};
    QString path;
    // One path in three starts in the real inbox, one with an entry from starts, and one with no
    // start at all, which gives mostly relative paths.
    const int choice = random.bounded(3);
    if (choice == 0)
        path = root + u"/inbox/";
    else if (choice == 1)
        path = pick(random, starts);
    // The upper bound is exclusive, so a path has one to six parts.
    const int count = random.bounded(1, 7);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            path += random.bounded(8) == 0 ? u"//"_qs : u"/"_qs;
        path += pick(random, parts);
    }
    if (random.bounded(10) == 0)
        path += u'/';
    return path;
}

QString randomPage(QRandomGenerator& random)
{
    static const QString parts[] = {u"---"_qs, u"\n"_qs, u"title:"_qs, u" Plan"_qs, u"timestamp: "_qs,
                                    u"2025-03-04T05:06:07Z"_qs, u"2025-03-04T05:06:07.5Z"_qs, u"\""_qs, u":"_qs,
                                    u" "_qs, u"\r"_qs, u"\t"_qs, u"\\\""_qs, u"## "_qs, u"# Quillmar Policy"_qs,
                                    u"description: x"_qs, u"\u00e9"_qs, QString(QChar(u'\0'))};
    QString text;
    const int count = random.bounded(0, 24);
    for (int i = 0; i < count; ++i) {
        // Staying below 0xD7FF keeps surrogates out, so no text holds half a pair. The range
        // starts at 1; NUL comes from the parts table instead.
        if (random.bounded(12) == 0)
            text += QChar(static_cast<char16_t>(random.bounded(1, 0xD7FF)));
        else
            text += pick(random, parts);
    }
    return text;
}

void checkPaths(QRandomGenerator& random, const QString& root)
{
    const QString inbox = root + u"/inbox";
    const QString path = randomPath(random, root);

    const std::optional<QString> resolved = StagedPathRules::resolveInboxPath(path, inbox);
    // Both sides must agree on refusals too, since an empty optional differs from any path.
    if (resolved != referenceInbox(path, inbox))
        fail("resolveInboxPath differs from the reference", path, resolved.value_or(u"(none)"_qs));
    if (resolved && (!inside(*resolved, inbox) || QDir::cleanPath(*resolved) != *resolved))
        fail("resolveInboxPath left the inbox", path, *resolved);

    // Relative paths are taken from the tree's root, not from the process's working directory:
    // "inbox/a" becomes root/inbox/a.
    const QString absolute = QDir::isAbsolutePath(path) ? path : root + u'/' + path;
    const std::optional<QString> confined = StagedPathRules::confine(absolute, inbox);
    const QString real = kernelPath(absolute);
    if (confined) {
        if (!inside(*confined, inbox))
            fail("confine answered a path outside", absolute, *confined);
        // Equality is asked only where the kernel resolves the path; for a missing file the answer
        // need only lie inside. The kernel follows links before "..", so inbox/out/.. is the root,
        // although cleanPath would make it the inbox.
        if (!real.isEmpty() && *confined != real)
            fail("confine differs from the resolved path", absolute, *confined);
    } else if (!real.isEmpty() && inside(real, inbox)) {
        // Refusing a path that does not resolve, or that resolves to the inbox itself, is
        // accepted.
        fail("confine refused a path that resolves inside", absolute, real);
    }

    const auto opened = StagedPathRules::openConfined(absolute, inbox);
    if (const auto* file = std::get_if<StagedPathRules::ConfinedFile>(&opened)) {
        // An opened file must have a kernel path, so an empty real fails here as well.
        if (!inside(file->resolvedPath, inbox) || file->resolvedPath != real)
            fail("openConfined opened a file outside", absolute, file->resolvedPath);
    }
}

void checkText(QRandomGenerator& random)
{
    const QString text = randomPage(random);
    const std::optional<QMap<QString, QString>> frontmatter = knowledge::QKFFormat::frontmatter(text);
    // Lines such as ":" can occur in the generated text, and they must not produce an entry
    // without a name.
    if (frontmatter && frontmatter->contains(QString()))
        fail("frontmatter kept an empty key", text);
    const knowledge::KnowledgeSurfacing::Page page = knowledge::KnowledgeSurfacing::parsePage(text, u"Fallback"_qs);
    // The title must be filled even for an empty text, and the markdown must already be trimmed at
    // both ends.
    if (page.title.isEmpty() || page.markdown != page.markdown.trimmed())
        fail("parsePage broke its shape", text, page.title + u" | " + page.markdown);
    if (page.updatedAt && (!frontmatter || !frontmatter->contains(u"timestamp"_qs)))
        fail("parsePage found a time that is not there", text);
    (void)knowledge::KnowledgeSurfacing::policySection(text);
    (void)knowledge::QKFFormat::slug(text);
}

void makeTree(const QString& root)
{
    for (const QString& folder : {u"/inbox/a/b"_qs, u"/inbox/A"_qs, u"/outside/a"_qs, u"/inbox-sibling"_qs})
        QDir().mkpath(root + folder);
    for (const QString& file : {u"/inbox/x.pdf"_qs, u"/inbox/a/x.pdf"_qs, u"/inbox/file"_qs, u"/outside/x.pdf"_qs,
                                u"/inbox-sibling/x.pdf"_qs}) {
        QFile f(root + file);
        (void)f.open(QIODevice::WriteOnly);
    }
    // The target is stored as given, so a relative one is resolved from the folder that holds the
    // link, not from root.
    const auto link = [&](const QString& target, const QString& at) {
        (void)::symlink(QFile::encodeName(target).constData(), QFile::encodeName(root + at).constData());
    };
    // Leads out to the root, yet inbox/up/inbox/a comes back in and must be accepted.
    link(root, u"/inbox/up"_qs);
    link(root + u"/outside", u"/inbox/out"_qs);
    link(root + u"/inbox/a", u"/inbox/in"_qs);
    // Points at itself, so realpath fails on any path through it.
    link(u"loop"_qs, u"/inbox/loop"_qs);
    link(root + u"/nothing", u"/inbox/dangling"_qs);
    link(u"../outside/x.pdf"_qs, u"/inbox/a/b/x.pdf"_qs);
    // The way back in from outside: inbox/out/inbox/x.pdf resolves to inbox/x.pdf.
    link(u"../inbox"_qs, u"/outside/inbox"_qs);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    int seconds = 60;
    g_seed = QRandomGenerator::system()->generate64();
    // The option is ignored when it is the last argument. A value that is not a number reads as 0
    // and is raised to one second.
    if (const qsizetype at = arguments.indexOf(u"--seconds"_qs); at >= 0 && at + 1 < arguments.size())
        seconds = std::max(1, arguments.at(at + 1).toInt());
    if (const qsizetype at = arguments.indexOf(u"--seed"_qs); at >= 0 && at + 1 < arguments.size())
        g_seed = arguments.at(at + 1).toULongLong();

    QTemporaryDir dir;
    // The kernel's answers have every link resolved, so root must be canonical too; with a linked
    // temporary folder the prefix comparisons would fail.
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    makeTree(root);
    // Both halves of the seed are folded into the 32 bits the generator takes. Paths and texts
    // draw from this one sequence, so reordering draws or editing a parts table changes what a
    // seed produces.
    QRandomGenerator random(static_cast<quint32>(g_seed ^ (g_seed >> 32)));
    QElapsedTimer timer;
    timer.start();
    quint64 rounds = 0;
    // The clock is read once per 256 rounds, so a run can end slightly late.
    while (timer.elapsed() < seconds * 1000LL) {
        for (int i = 0; i < 256; ++i) {
            checkPaths(random, root);
            checkText(random);
        }
        rounds += 256;
    }
    std::printf("seed %llu: %llu paths and %llu texts in %d s, none outside, no broken invariant\n",
                static_cast<unsigned long long>(g_seed), static_cast<unsigned long long>(rounds),
                static_cast<unsigned long long>(rounds), seconds);
    return 0;
}
