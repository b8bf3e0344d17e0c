#pragma once

#include <QIcon>

// The application's icon (IDR_APPICON), drawn in code so that no image plug-in is needed.
QIcon AppIcon();
