// Loads the application icon from the compiled-in resources.
#include "app_icon.h"

#include <QString>

QIcon application_icon() {
    // The resources live in a static library: register them before the first use.
    Q_INIT_RESOURCE(quorvel_programmer);
    QIcon icon;
    for (const int size : APPLICATION_ICON_SIZES) {
        icon.addFile(QStringLiteral(":/icons/quorvel-programmer-%1.png").arg(size),
                     QSize(size, size));
    }
    return icon;
}
