#pragma once
// Whether the program in a terminal has switched bracketed paste on, followed from its output:
// the private mode 2004 set (CSI ? … h) or reset (CSI ? … l), also inside a list of several
// modes ("CSI ? 1049;2004 h") and when a sequence is cut across two chunks. Off until the
// program says otherwise; the last switch wins.
//
// A plain value fed by the one reader of a terminal's output.

#include <QByteArrayView>

namespace quillmar::terminal {

class TerminalPasteMode {
public:
    void feed(QByteArrayView output);
    [[nodiscard]] bool isBracketed() const { return m_bracketed; }

private:
    void finishParameter();
    void finishSequence(char final);

    enum class State { ground, escape, csi, privateParameters, ignored };
    State m_state = State::ground;
    bool m_bracketed = false;
    // The parameter being read, and whether one of the list so far was 2004.
    int m_parameter = 0;
    bool m_parameterOverflow = false;
    bool m_names2004 = false;
};

} // namespace quillmar::terminal
