#pragma once

#include <QString>

// The application object: starts the facade and runs the main dialog modally.
class CLiveViewApp {
public:
    explicit CLiveViewApp(QString configDir);
    // Runs the whole application; answers false like the framework's start-up does when it
    // should end without a message loop of its own.
    bool InitInstance();

private:
    QString m_strConfigDir;
};
