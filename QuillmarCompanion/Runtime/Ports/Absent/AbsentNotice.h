#pragma once
// The one log line of a stand-in for an owner it was not given:
// "<topic>: <what> — <owner> not present yet", written the first time the stand-in is used.

#include <QString>

namespace quillmar::runtime {

class AbsentNotice {
public:
    AbsentNotice(QString topic, QString what, QString owner);

    // Logs the line on the first call only.
    void note();
    [[nodiscard]] QString line() const;
    [[nodiscard]] bool noted() const { return m_noted; }

private:
    QString m_topic;
    QString m_what;
    QString m_owner;
    bool m_noted = false;
};

} // namespace quillmar::runtime
