#include "adapters/Terminal/TerminalPasteMode.h"

#include <cstring>

namespace quillmar::terminal {
namespace {

constexpr int kBracketedPasteMode = 2004;
// No mode number is longer; a longer run of digits names none of interest.
constexpr int kParameterLimit = 100000;

bool isFinalByte(char byte) { return byte >= 0x40 && byte <= 0x7E; }

} // namespace

void TerminalPasteMode::finishParameter()
{
    if (!m_parameterOverflow && m_parameter == kBracketedPasteMode)
        m_names2004 = true;
    m_parameter = 0;
    m_parameterOverflow = false;
}

void TerminalPasteMode::finishSequence(char final)
{
    finishParameter();
    if (m_names2004 && final == 'h')
        m_bracketed = true;
    else if (m_names2004 && final == 'l')
        m_bracketed = false;
    m_names2004 = false;
    m_state = State::ground;
}

void TerminalPasteMode::feed(QByteArrayView output)
{
    const char* at = output.data();
    const char* const end = at + output.size();
    while (at < end) {
        if (m_state == State::ground) {
            // Outside a sequence only ESC changes anything: the text up to it is skipped in
            // one search (most output is text).
            at = static_cast<const char*>(std::memchr(at, '\x1b', static_cast<size_t>(end - at)));
            if (at == nullptr)
                return;
        }
        const char byte = *at++;
        // ESC starts a new sequence wherever it comes; CAN and SUB abandon one.
        if (byte == '\x1b') {
            m_state = State::escape;
            continue;
        }
        if (byte == '\x18' || byte == '\x1a') {
            m_state = State::ground;
            continue;
        }
        switch (m_state) {
        case State::ground:
            // The 8-bit CSI is not taken: in UTF-8 output 0x9B is part of a character.
            break;
        case State::escape:
            m_state = byte == '[' ? State::csi : State::ground;
            break;
        case State::csi:
            if (byte == '?') {
                m_state = State::privateParameters;
                m_parameter = 0;
                m_parameterOverflow = false;
                m_names2004 = false;
            } else if (isFinalByte(byte)) {
                m_state = State::ground;
            } else if (static_cast<unsigned char>(byte) >= 0x20) {
                m_state = State::ignored;
            }
            break;
        case State::privateParameters:
            if (byte >= '0' && byte <= '9') {
                if (m_parameter >= kParameterLimit)
                    m_parameterOverflow = true;
                else
                    m_parameter = m_parameter * 10 + (byte - '0');
            } else if (byte == ';') {
                finishParameter();
            } else if (isFinalByte(byte)) {
                finishSequence(byte);
            } else if (static_cast<unsigned char>(byte) >= 0x20) {
                // An intermediate or a sub-parameter: not a plain mode switch.
                m_state = State::ignored;
            }
            break;
        case State::ignored:
            if (isFinalByte(byte))
                m_state = State::ground;
            break;
        }
    }
}

} // namespace quillmar::terminal
