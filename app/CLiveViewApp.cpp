#include "app/CLiveViewApp.h"

#include <QCoreApplication>

#include "app/AppSettings.h"
#include "app/CClientFacade.h"
#include "app/CLiveViewDlg.h"
#include "app/SingleInstance.h"

CLiveViewApp::CLiveViewApp(QString configDir) : m_strConfigDir(std::move(configDir)) {}

bool CLiveViewApp::InitInstance() {
    SingleInstance instance(AppSettings::ConfigDir());
    if (!instance.Acquire()) return false;  // the running instance came to the front
    // Sockets need no start-up here.
    if (CClientFacade::Instance() == nullptr) return false;
    // The framework's profile key; nothing is stored under it.
    QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
    CLiveViewDlg dlg;
    QObject::connect(&instance, &SingleInstance::activateRequested, &dlg, &CLiveViewDlg::BringToFront);
    dlg.show();
    dlg.exec();
    return false;
}
