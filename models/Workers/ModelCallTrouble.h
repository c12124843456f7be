#pragma once
// The worker's own words for a model call that failed while its agent carries on: a call the
// agent tries again ("retrying: can't reach the model server (3/10)") and a key the model
// server refused. The adapters report these as `error` events the moment the agent tells of
// them, so a worker that cannot reach its model never reads as working.

#include <QString>

#include <optional>

namespace quillmar::ModelCallTrouble {

// Why a call failed, from the HTTP status the model server answered (none: no answer at all)
// and the agent's own name for the failure ("authentication_failed", "rate_limit",
// "server_error"; empty when it gave none).
[[nodiscard]] QString reason(std::optional<int> httpStatus, const QString& kind = {});

// "retrying: <reason> (<attempt>/<of>)"; without both numbers "retrying: <reason>". A refused
// key says where to mend it: "retrying: the key was refused (1/10): check it in Settings ▸
// Agent keys".
[[nodiscard]] QString retrying(const QString& reason, std::optional<int> attempt, std::optional<int> of);

// Whether an error event's message tells of a call the agent tries again (`retrying`): the
// turn goes on, so its run and task stay open.
[[nodiscard]] bool isRetry(const QString& message);

// What an agent's own words about a failed model call tell: the reason (as `reason` words it),
// whether it is the key refused, and the failure kind a failed turn carries ("capacity",
// "provider-server-error"; none for a refused key or a server out of reach).
struct Trouble {
    QString reason;
    bool keyRefused = false;
    std::optional<QString> failureKind;
};

// The trouble an agent's error text tells of, read from the HTTP status it names ("401 …",
// "API Error: 429 …", "\"code\":500", "status 503"), `code` when the agent gives the status apart
// (a JSON-RPC error's code in 400…599), its names for a failure ("QUOTA_EXCEEDED",
// "SERVER_ERROR", "authentication_failed") or the words of a connection that failed ("fetch
// failed", "Connection error", "ECONNREFUSED"; these outweigh `code`); none when the text names
// none of them.
[[nodiscard]] std::optional<Trouble> read(QStringView text, std::optional<int> code = std::nullopt);

// A failed turn's reason for the chat and the roster: a refused key with where to mend it,
// else the reason.
[[nodiscard]] QString failedTurn(const Trouble& trouble);

// An agent's line announcing a retry of a failed call ("[Retry 2/3] SERVER_ERROR. Retrying in
// 5s..."), as a `retrying` line; none for any other line.
[[nodiscard]] std::optional<QString> retryAnnouncement(QStringView line);

// A line of the Claude Code CLI's debug log telling of a model call that failed ("… [ERROR] API
// error (attempt 2/11): 429 …", "… (attempt 1/11): undefined Connection error."), as a
// `retrying` line counted as the CLI's own retry notices count ("(2/10)"); none for any other
// line, for the last attempt and for a failure the CLI does not try again (a status other than
// 401, 408, 409, 429 and 5xx). Only the status and the failure's words are read.
[[nodiscard]] std::optional<QString> claudeDebugRetry(QStringView line);

// A key the model server refused, with where to mend it.
inline constexpr QStringView kKeyRefused = u"the key was refused: check it in Settings \u25B8 Agent keys";
// A turn the agent could not sign in for (no key, or one refused), with where to set one.
inline constexpr QStringView kSignInRefused =
    u"the model server refused the sign-in: set the key in Settings \u25B8 Agent keys";

// What a worker whose key was refused is told once a key for its agent is saved: how the
// saved key reaches it, a Retry of its failed step that starts its agent again, or a new
// worker where no such road is there.
inline constexpr QStringView kKeySavedRetry = u"Retry the step to use the key you saved";
inline constexpr QStringView kKeySavedStartNew =
    u"Start a new worker to use the key you saved: this one keeps the key it started with";

} // namespace quillmar::ModelCallTrouble
