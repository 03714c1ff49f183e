#include "ScratchFolder.h"

#include <QDir>
#include <QTemporaryDir>

QString privateScratchFolder()
{
    static const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/zqflash-XXXXXX"));
    return folder.isValid() ? folder.path() : QString();
}
