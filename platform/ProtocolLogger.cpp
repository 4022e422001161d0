/*
 * Writes a note to the device when its option bit is set; the QPointer turns null if the owner
 * deletes the device.
 */
#include "platform/ProtocolLogger.h"

#include <QIODevice>

void TProtocolLogger::DoLogMsg(TLogOption option, const QString &text)
{
    if (!hasOption(option) || !m_device || !m_device->isWritable())
        return;
    QByteArray bytes = text.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes += "\r\n";
    m_device->write(bytes);
}
