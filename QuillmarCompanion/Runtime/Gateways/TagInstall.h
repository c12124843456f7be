#pragma once
// Tagged sessions on the agents' side: puts the hook scripts, the "/tag" command files and
// the Codex skill from the application's "QuillmarTag" resources into the user's home, and
// registers the hooks in the Claude Code, Codex and Cursor configurations; prunes tag flags
// whose folder is gone; writes the discovery file the hooks read. Beside that, the small
// services around the hooks: the tag log's files, the stored ingest token, a command started
// in a new terminal window and the word-set test of name matching.
//
// Every path is passed in (the home folder, the resource folder), so tests run in a home of
// their own. Writing the user's files:
// - a script or command file is replaced through a temporary file beside it, renamed over
//   it, so no link at its place is followed;
// - an agent's configuration is written to a temporary file beside its real file (a linked
//   configuration is written at its target and stays a link), flushed to disk and renamed
//   over it; the first bytes it ever had are kept once as "<file>.bak" (mode 0600);
// - a configuration that is not a JSON object is never rewritten.
//
// Thread: stateless; the main thread (the storedIngestToken coroutine needs its event loop).
// installTagHooks may run on any thread: `TagHookInstall` runs it on one of its own.

#include "models/Foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::runtime {

enum class TerminalLaunchErrorCode { cannotWriteScript, cannotSetMode, cannotStartLauncher };

class TerminalLaunchError : public ErrorWithCode<TerminalLaunchErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
};

struct TagInstall {
    // One hook registration: the agent's event, the script's file name and, where the agent's
    // format has them, a matcher and a status message.
    struct HookEntry {
        QString event;
        QString script;
        std::optional<QString> matcher;
        std::optional<QString> statusMessage;
    };

    static inline const QString kResourceFolder = QStringLiteral(":/QuillmarTag");
    static inline const QString kClaudeMatcher = QStringLiteral("Bash|Read|Edit|Write|WebFetch|WebSearch");
    static inline const QString kCodexMatcher = QStringLiteral("Bash|apply_patch");
    static inline const QString kStatusMessage = QStringLiteral("Quillmar: checking approval\u2026");
    static constexpr int kCursorTimeoutSeconds = 610;
    // The six scripts, in the order they are copied.
    static const QStringList& scripts();
    [[nodiscard]] static QList<HookEntry> claudeEntries();
    [[nodiscard]] static QList<HookEntry> codexEntries();
    [[nodiscard]] static QList<HookEntry> cursorEntries();

    // "<home>/.quillmar/hooks".
    [[nodiscard]] static QString hooksFolder(const QString& home);
    // "<home>/.claude/quillmar-tag".
    [[nodiscard]] static QString tagFolder(const QString& home);

    // Everything, in order: scripts, the Claude Code command, the Claude Code hooks, Codex,
    // Cursor, then the pruning of stale flags. Never fails; idempotent.
    static void installTagHooks(const QString& home, const QString& resourceFolder = kResourceFolder);
    // Copies `source` to `destination` with `mode` (octal POSIX bits): an identical file only
    // gets the mode again. Nothing happens when the source cannot be read; never fails.
    static void installTagFile(const QString& source, const QString& destination, int mode);
    static void registerClaudeTagHooks(const QString& home, const QString& hooksFolder);
    // The grouped form of Claude Code and Codex; `agentName` names the agent in log lines.
    static void registerTagHooksFile(const QString& hooksFile, const QString& hooksFolder,
                                     const QList<HookEntry>& entries, const QString& agentName);
    static void installCodexTag(const QString& home, const QString& resourceFolder, const QString& hooksFolder);
    static void installCursorTag(const QString& home, const QString& resourceFolder, const QString& hooksFolder);
    static void pruneStaleTagFlags(const QString& home);

    // Writes an agent's configuration as described above. `beforeRename` runs once the new
    // bytes are on disk and before they replace the file; should it throw, the file is left
    // as it was. False when the file could not be written.
    [[nodiscard]] static bool writeAgentConfig(const QString& path, const QByteArray& bytes,
                                               const std::function<void()>& beforeRename = {});

    // "<home>/.claude/quillmar-tag/gateway.json" with the gateway's port and token, mode 0600 in
    // a folder of mode 0700, replaced whole. False when it could not be written.
    [[nodiscard]] static bool writeTagGatewayDiscovery(const QString& home, quint16 port, const QString& token);
    static void removeTagGatewayDiscovery(const QString& home);
    // Removes the token an older version kept in the clear under `companion.tagGatewayToken`.
    static void forgetStoredTagGatewayToken(UserDefaults& defaults);

    // The tag log and its previous generation: `QUILLMAR_TAG_LOG` when set (taken verbatim),
    // else "<home>/.claude/quillmar-tag/tag-log.jsonl"; the second is the first + ".1".
    [[nodiscard]] static QStringList tagLogURLs(const QString& home, const std::optional<QString>& tagLogSetting);
    // `QUILLMAR_TAG_LOG` of this process, when set.
    [[nodiscard]] static std::optional<QString> tagLogSetting();
    // The two files' sizes; a missing or unreadable file counts 0.
    [[nodiscard]] static qint64 tagLogBytes(const QStringList& tagLogs);
    static void clearTagLogs(const QStringList& tagLogs);

    // The ingest token from the keychain item "companion.ingestToken". A value an older
    // version kept in `defaults` is moved there once and removed from the defaults (it stays
    // there when the keychain refuses it). None when neither holds one.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> storedIngestToken(UserDefaults& defaults);

    // The three-line launch script: "#!/bin/sh", "cd '<folder>' || exit 1", "exec <command>".
    [[nodiscard]] static QByteArray launchScript(const QString& folder, const QString& command);
    // Writes the launch script as "quillmar-launch-<UUID>.sh" in `scriptFolder` (created
    // exclusively, mode 0700) and starts `launcher` with "-e", "sh" and the script, without
    // waiting for it. The script is left in place. Returns its path; throws
    // `TerminalLaunchError` at the first failing step.
    static QString openInTerminal(const QString& folder, const QString& command, const QString& scriptFolder,
                                  const QString& launcher = QStringLiteral("x-terminal-emulator"));
    // The same with the script in the product's private temporary folder.
    static QString openInTerminal(const QString& folder, const QString& command);
    // True when every word of `words` is in `set`; true for no words.
    [[nodiscard]] static bool containsAllWords(const QStringList& words, const QSet<QString>& set);
};

// `TagInstall::installTagHooks` on a thread of its own, begun when this is made, so that the
// files' waits for the disk overlap other work. Destroying this waits for the thread.
class TagHookInstall {
public:
    explicit TagHookInstall(QString home, QString resourceFolder = TagInstall::kResourceFolder);
    ~TagHookInstall();
    TagHookInstall(const TagHookInstall&) = delete;
    TagHookInstall& operator=(const TagHookInstall&) = delete;

    // Resumes on the awaiting thread once the hooks are installed.
    [[nodiscard]] QCoro::Task<void> finished() const;

private:
    struct Running;
    std::unique_ptr<Running> m_running;
};

} // namespace quillmar::runtime
