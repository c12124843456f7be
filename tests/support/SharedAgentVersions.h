#pragma once
// The agent programs' versions one test's start of the real program learnt, handed to the next
// start on a fresh home, so that each does not ask every pinned agent program its version again
// (several CPU seconds of Node a start).
//
// The program keeps them in its data folder's "agent-versions.json", each keyed by the program's
// path, real file, size, modification time and inode: a remembered version of a program changed
// since only misses, and the program asks it again. One file shared by every test program of the
// build (in the build tree, which a fresh clone starts without) is copied into a start's data
// folder before it starts, when there is no file there yet; after the start, what the program
// wrote there is merged into the shared file (written whole beside it and renamed over it, so a
// test program reading it at the same time reads the one file or the other, never half of one).
// Versions of programs inside the test program's own home (a test's stand-in agents) are not
// shared.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

namespace quillmar::tests {

// The versions file of a program started with `environment`: "agent-versions.json" in the data
// folder under its XDG_DATA_HOME (else ~/.local/share); empty when that is not inside this
// test program's home.
[[nodiscard]] QString agentVersionsFileOf(const QProcessEnvironment& environment);

// The shared file; empty when the build names none.
[[nodiscard]] QString sharedAgentVersionsFile();

// Seeds the versions file of a start with `environment` from the shared file `shared` when it
// has none, and shares what the start wrote there when this ends.
class SharedAgentVersions {
public:
    explicit SharedAgentVersions(const QProcessEnvironment& environment, QString shared = sharedAgentVersionsFile());
    ~SharedAgentVersions();
    SharedAgentVersions(const SharedAgentVersions&) = delete;
    SharedAgentVersions& operator=(const SharedAgentVersions&) = delete;

private:
    QString m_shared;
    QString m_file;
    QByteArray m_seeded;
};

// While one lives, this test program neither seeds nor shares the versions: for the tests of
// the program's own version cache, which start with none.
class ColdAgentVersions {
public:
    ColdAgentVersions();
    ~ColdAgentVersions();
    ColdAgentVersions(const ColdAgentVersions&) = delete;
    ColdAgentVersions& operator=(const ColdAgentVersions&) = delete;
};

} // namespace quillmar::tests
