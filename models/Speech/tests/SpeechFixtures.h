#pragma once
// What the speech tests share: the engines' answers and the expected instructions kept as
// files under tests/data, and a check for the parsers' errors.

#include "models/Speech/SpeechParseError.h"
#include "models/Speech/SpeechTranscript.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <ostream>
#include <string>

namespace quillmar {

inline void PrintTo(const SpeechTranscript::Segment& segment, std::ostream* os)
{
    *os << '{' << segment.start << ", " << segment.end << ", "
        << (segment.speaker ? '"' + segment.speaker->toStdString() + '"' : std::string("none")) << ", \""
        << segment.text.toStdString() << "\"}";
}

} // namespace quillmar

namespace quillmar::fixtures {

// The bytes of tests/data/<name>.
inline QByteArray speechData(const char* name)
{
    QFile file(QStringLiteral(QUILLMAR_SPEECH_TEST_DATA "/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// `parse` throws exactly `expected`, with its fixed sentence.
inline void expectParseError(const std::function<void()>& parse, const SpeechParseError& expected, const std::string& what)
{
    try {
        parse();
        ADD_FAILURE() << what << ": parsed without an error";
    } catch (const SpeechParseError& error) {
        EXPECT_TRUE(error == expected) << what << ": " << error.message().toStdString();
        EXPECT_EQ(error.message(), expected.message()) << what;
    }
}

} // namespace quillmar::fixtures
