#pragma once

#include <QObject>
#include <QIODevice>
#include <QPointer>
#include <QString>


// An optional logger of protocol notes, with two options: protocol information (notes of the
// engine such as aborts) and protocol dump (every control line received). It writes UTF-8 text
// to a device the caller owns; without a device it writes nothing.
class TProtocolLogger : public QObject
{
    Q_OBJECT
public:
    enum TLogOption : quint8 { loProtSpecInfo = 0x01, loProtSpecDump = 0x02 };

    explicit TProtocolLogger(QObject *parent = nullptr) : QObject(parent) {}

    quint8 LogOptions = loProtSpecInfo;
    bool hasOption(TLogOption o) const { return (LogOptions & o) != 0; }

    void setDevice(QIODevice *device) { m_device = device; }
    QIODevice *device() const { return m_device; }

    // Writes `text` followed by a line end unless it already ends with one.
    void DoLogMsg(TLogOption option, const QString &text);

private:
    QPointer<QIODevice> m_device;
};
