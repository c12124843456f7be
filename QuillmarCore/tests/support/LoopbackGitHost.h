#pragma once
// A git host on loopback for tests that push and fetch over HTTP: git's own smart HTTP
// program (git-http-backend) behind the HTTP core, bare repositories in a folder of the
// test's, Basic credentials "x-access-token:<token>" required on every request, and each
// request recorded.
//
// Thread: the test's main thread; the event loop must run while git talks to it.

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace quillmar::testing {

class LoopbackGitHost {
public:
    // Repositories live under `root` (which must exist).
    LoopbackGitHost(QString root, QString token);
    ~LoopbackGitHost();
    LoopbackGitHost(const LoopbackGitHost&) = delete;
    LoopbackGitHost& operator=(const LoopbackGitHost&) = delete;

    // Listens on 127.0.0.1, port 0; the port.
    quint16 start();
    // "http://127.0.0.1:<port>", the web base a setting names.
    [[nodiscard]] QString base() const;
    // base + "/" + fullName + ".git", without credentials.
    [[nodiscard]] QString url(const QString& fullName) const;
    // The same with "x-access-token:<token>@" in it, as a move origin's push URL.
    [[nodiscard]] QString pushURL(const QString& fullName) const;

    // Makes the bare repository "<fullName>.git"; whether git did.
    bool createRepository(const QString& fullName) const;
    // What a branch of a repository points at, or an empty text.
    [[nodiscard]] QString branchTip(const QString& fullName, const QString& branch) const;

    [[nodiscard]] QList<RecordedRequest> requests() const;

private:
    class State;
    std::shared_ptr<State> m_state;
};

} // namespace quillmar::testing
