#include "ui/ImageList.h"

#include <QFile>
#include <QPixmap>
#include <array>

#include "common/ResultStatus.h"

static void registerResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace ImageList {

void initResources()
{
    if (!QFile::exists(QStringLiteral(":/icons/status0.png")))
        registerResources();
}

QIcon statusIcon(ResultStatus status)
{
    static const std::array<QIcon, 4> icons = [] {
        initResources();
        std::array<QIcon, 4> list;
        for (int i = 0; i < 4; ++i)
            list[i] = QIcon(QPixmap(QStringLiteral(":/icons/status%1.png").arg(i)));
        return list;
    }();
    if (status < ResultStatus::Failed || status > ResultStatus::Notice)
        return {};
    return icons[int(status)];
}

} // namespace ImageList
