/*
 * Writes a test's deployment file and switches the program to it only after the write succeeded,
 * leaving the previous path otherwise.
 */
#include "support/OrderTestSupport.h"

#include "platform/Deployment.h"
#include "support/TestFiles.h"

bool useDeploymentFile(const QTemporaryDir &dir, const QByteArray &keys)
{
    const QString ini = dir.filePath(QStringLiteral("zvp.ini"));
    if (!dir.isValid() || !writeBytes(ini, "[Deployment]\r\n" + keys))
        return false;
    zvp::Deployment::setPath(ini);
    return true;
}
