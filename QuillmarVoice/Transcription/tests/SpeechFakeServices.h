#pragma once
// One loopback fake of the speech services on a scripted server: the recognition server and
// OpenAI's "/audio/transcriptions", ElevenLabs' "/v1/speech-to-text" and Gemini's
// ":generateContent", each under a base of its own, answering the replies of the recorded
// shape when told to, and recording every request. `pointAt` sets the settings that
// send the transcription service there.
//
// Thread: the test's main thread.

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include "models/Speech/SpeechProvider.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::testing {

// One part of a multipart/form-data body.
struct MultipartPart {
    QByteArray name;
    QByteArray fileName;
    QByteArray contentType;
    QByteArray body;
};

// The parts of a request's multipart body, in order, read with the boundary its
// "Content-Type" names; none when the body is not of that form.
[[nodiscard]] QList<MultipartPart> multipartParts(const RecordedRequest& request);

class SpeechFakeServices {
public:
    explicit SpeechFakeServices(const Clock& clock = SystemClock::shared());

    // The speech settings pointing every engine at this fake.
    void pointAt(UserDefaults& defaults) const;
    // The next requests to `engine` get `reply`: replies are taken in the order given, and the
    // last one answers every later request.
    void answer(SpeechProvider engine, ScriptedReply reply);
    // The requests each engine received, and the engines in the order they were asked.
    [[nodiscard]] QList<RecordedRequest> requestsTo(SpeechProvider engine) const;
    [[nodiscard]] QStringList enginesAsked() const;

    // A reply of the recorded shape holding `text` as what was heard ("The ferry leaves at
    // nine." unless given).
    [[nodiscard]] static ScriptedReply heard(SpeechProvider engine, const QString& text = QStringLiteral("The ferry leaves at nine."));

    [[nodiscard]] ScriptedHttpServer& server() { return m_server; }

private:
    ScriptedHttpServer m_server;
};

} // namespace quillmar::testing
