#pragma once
// The vocabulary of the live voice protocol: one WebSocket to the model provider's live voice
// service carries a whole conversation as text messages, each one JSON object whose "type"
// names the event. The constants both ends agree on, the voices offered to the user and the
// sentence shown for each way a session can end.

#include <QLatin1StringView>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace quillmar::voice::GPTLiveWire {

inline constexpr QLatin1StringView model{"gpt-live-1"};
// The path of the live voice endpoint; its host is a setting of the deployment.
inline constexpr QLatin1StringView endpointPath{"/v1/live/sessions"};
inline constexpr int sampleRate = 24000;
inline constexpr QLatin1StringView audioType{"audio/pcm"};
inline constexpr QLatin1StringView defaultVoice{"marin"};
inline constexpr qsizetype maxStartupItems = 128;
// Declared by the protocol; nothing here applies them.
inline constexpr int appendByteCap = 400;
inline constexpr int turnSilenceMs = 800;

// The secure WebSocket address of the endpoint on `host` (a host name, or a host and port).
[[nodiscard]] QUrl endpoint(const QString& host);

// The voices featured right after the default, in their order.
[[nodiscard]] const QStringList& liveVoices();
// Every voice the service speaks with, alphabetically.
[[nodiscard]] const QStringList& builtInVoices();
// The default voice, the featured ones, then the other built-in voices alphabetically.
[[nodiscard]] QStringList voicePickerOrder();
// Error codes (or error types) after which a session cannot go on.
[[nodiscard]] const QSet<QString>& fatalErrorCodes();

// The sentence shown to the user for the reason a session ended.
[[nodiscard]] QString describeClose(const QString& reason);

namespace ClientType {
inline constexpr QLatin1StringView sessionStart{"session.start"};
inline constexpr QLatin1StringView sessionUpdate{"session.update"};
inline constexpr QLatin1StringView inputAudioAppend{"session.input_audio.append"};
inline constexpr QLatin1StringView inputAudioMute{"session.input_audio.mute"};
inline constexpr QLatin1StringView inputAudioUnmute{"session.input_audio.unmute"};
inline constexpr QLatin1StringView commentaryAppend{"session.commentary.append"};
inline constexpr QLatin1StringView thinkingAppend{"session.thinking.append"};
inline constexpr QLatin1StringView instructionsAppend{"session.instructions.append"};
inline constexpr QLatin1StringView sessionClose{"session.close"};
} // namespace ClientType

namespace ServerType {
inline constexpr QLatin1StringView started{"session.started"};
inline constexpr QLatin1StringView updated{"session.updated"};
inline constexpr QLatin1StringView outputAudioDelta{"session.output_audio.delta"};
inline constexpr QLatin1StringView inputTranscriptDelta{"session.input_transcript.delta"};
inline constexpr QLatin1StringView outputTranscriptDelta{"session.output_transcript.delta"};
inline constexpr QLatin1StringView delegationCreated{"session.delegation.created"};
inline constexpr QLatin1StringView usageUpdated{"session.usage.updated"};
inline constexpr QLatin1StringView closed{"session.closed"};
inline constexpr QLatin1StringView error{"error"};
inline constexpr QLatin1StringView info{"info"};
inline constexpr QLatin1StringView commentaryAppended{"session.commentary.appended"};
inline constexpr QLatin1StringView thinkingAppended{"session.thinking.appended"};
inline constexpr QLatin1StringView instructionsAppended{"session.instructions.appended"};
inline constexpr QLatin1StringView inputAudioMuted{"session.input_audio.muted"};
inline constexpr QLatin1StringView inputAudioUnmuted{"session.input_audio.unmuted"};

// Server types that only confirm a client event.
[[nodiscard]] const QSet<QString>& acknowledgements();
} // namespace ServerType

} // namespace quillmar::voice::GPTLiveWire
