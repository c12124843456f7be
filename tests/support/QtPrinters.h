/*
 * GoogleTest finds these overloads by argument-dependent lookup when it prints a value of one of
 * these types.
 */
#pragma once
// GoogleTest printers for the Qt types the tests compare, so a failure shows the values.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <ostream>

// The lookup searches the types' own namespace, so the overloads stand in Qt's, which these macros
// open only when Qt is built with one.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& value, std::ostream* os) { *os << '"' << value.toStdString() << '"'; }
inline void PrintTo(const QByteArray& value, std::ostream* os) { *os << '"' << value.toStdString() << '"'; }
inline void PrintTo(const QStringList& value, std::ostream* os)
{
    *os << '[' << value.join(QStringLiteral(", ")).toStdString() << ']';
}
inline void PrintTo(const QUuid& value, std::ostream* os) { *os << value.toString(QUuid::WithoutBraces).toStdString(); }
inline void PrintTo(const QJsonObject& value, std::ostream* os)
{
    *os << QJsonDocument(value).toJson(QJsonDocument::Compact).toStdString();
}
inline void PrintTo(const QJsonArray& value, std::ostream* os)
{
    *os << QJsonDocument(value).toJson(QJsonDocument::Compact).toStdString();
}
inline void PrintTo(const QJsonValue& value, std::ostream* os)
{
    // A QJsonDocument holds an object or an array at its top, so a lone 1.5 is wrapped and prints
    // as [1.5].
    QJsonArray wrapper{value};
    *os << QJsonDocument(wrapper).toJson(QJsonDocument::Compact).toStdString();
}
QT_END_NAMESPACE
