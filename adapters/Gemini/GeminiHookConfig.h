#pragma once
// Puts the Gemini CLI's BeforeTool hook into a worker's folder and takes it out again: a
// script in ".gemini" that posts each tool call to the loopback hook gateway and prints its
// verdict, registered as the only BeforeTool entry of ".gemini/settings.json". The
// installation records what it changed so the restore puts the folder back as it was, the
// settings file byte for byte.
//
// Where this is stricter than a plain file writer:
// - nothing is written through a link: a ".gemini", script or settings file that is a link
//   (as a repository can plant) fails the installation, and nothing is changed;
// - the script is created with mode 0700 and exclusively; the token is not in the script
//   but in a header file created 0600, which curl reads itself, so no process list shows it;
//   the gateway's answer key, which proves its allows, is in the script alone;
// - the script's path is written single-quoted into the settings, as the agent runs the
//   command through a shell;
// - settings are written to a temporary file and renamed over the old one;
// - every installation is recorded under Application Support before the folder is touched
//   (its paths, the prior bytes, whether ".gemini" was created), and the record is dropped
//   after the restore. Once per process and records folder, before the first installation,
//   every recorded installation left by an earlier run is restored;
// - a stale "quillmar-gate" entry in the prior settings is left out of the bytes the restore
//   writes back.
//
// Thread: stateless; any thread. Two installations in one folder at once are not guarded.

#include "models/Foundation/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quillmar::gemini {

enum class GeminiHookConfigErrorCode { linkRefused, alreadyPresent, cannotWrite, cannotRecord };

class GeminiHookConfigError : public ErrorWithCode<GeminiHookConfigErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
};

struct GeminiHookConfig {
    static inline const QString kFolderName = QStringLiteral(".gemini");
    static inline const QString scriptFileName = QStringLiteral("quillmar-hook.sh");
    static inline const QString headerFileName = QStringLiteral("quillmar-hook.header");
    static inline const QString settingsFileName = QStringLiteral("settings.json");
    static inline const QString kHookName = QStringLiteral("quillmar-gate");
    static inline const QString kMatcher = QStringLiteral("run_shell_command|write_file|replace|.*");
    static constexpr qint64 hookTimeoutMilliseconds = 1'800'000;
    static constexpr int kCurlGraceSeconds = 30;

    struct Installation {
        QString settingsPath;
        QString scriptPath;
        QString headerPath;
        // The settings file's bytes before installation, valid JSON or not; none without a file.
        std::optional<QByteArray> priorSettingsData;
        bool createdGeminiDir = false;
        // This installation's record; empty when it was not recorded.
        QString recordPath;
    };

    // "http://127.0.0.1:<port>/gemini/before-tool"
    [[nodiscard]] static QString gatewayURL(quint16 port);
    // The script: posts its standard input with the header file's token and a fresh nonce,
    // prints the gateway's deny, or an allow whose proof holds under `answerKey` (lower-case
    // hex; anything else allows nothing), or a denial of its own for anything else; always
    // exits 0.
    [[nodiscard]] static QString hookScript(const QString& gatewayURL, int maxTimeSeconds, const QString& headerPath,
                                            const QString& answerKey);
    // The prior object (or an empty one) with "hooks"."BeforeTool" replaced by the gate alone.
    [[nodiscard]] static QJsonObject mergedSettings(const std::optional<QJsonObject>& prior, const QString& scriptPath,
                                                    qint64 hookTimeoutMilliseconds);

    // Where installations are recorded: "QuillmarCompanion/GeminiHooks" in Application Support.
    [[nodiscard]] static QString defaultRecordsFolder();

    // Installs the gate in `workerFolder` for the gateway on `port`; `limitSeconds` is the
    // gateway's approval deadline (curl waits 30 s longer). Throws `GeminiHookConfigError`;
    // a failure undoes what it wrote.
    // `answerKey` is the gateway's (`GeminiHookGateway::answerKey`); without it no allow passes.
    [[nodiscard]] static Installation install(const QString& workerFolder, quint16 port, int limitSeconds,
                                              const QString& token, const QString& recordsFolder = defaultRecordsFolder(),
                                              const QString& answerKey = {});
    // Puts the folder back and drops the record. Throws when the prior settings cannot be
    // written back (the record is then kept).
    static void restore(const Installation& installation);
    // Restores every installation recorded in `recordsFolder`; those that fail stay recorded.
    // The number restored.
    static int restoreRecorded(const QString& recordsFolder);
};

} // namespace quillmar::gemini
