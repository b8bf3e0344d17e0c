#pragma once

#include <tinyxml.h>

#include <QBrush>
#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>

#include "app/CDeviceListFile.h"
#include "app/CPlayerHost.h"
#include "app/DeviceEntry.h"
#include "app/PasswordSealer.h"

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class CVideoArea;

// The main dialog: server, port, user and password fields, the Login/Logout button, the channel
// list and the video area, in a normal and a full-screen layout. User-interface thread only.
class CLiveViewDlg : public QDialog {
    Q_OBJECT
public:
    explicit CLiveViewDlg(QWidget* parent = nullptr);
    ~CLiveViewDlg() override;

    // Data exchange: true reads the controls into the fields (false when the port is not an
    // integer: "Please enter an integer." was shown); false writes the fields into the controls.
    bool UpdateData(bool bSaveAndValidate = true);
    QWidget* GetDlgItem(int id) const;

    // For tests and the single-instance hand-over.
    int ViewMode() const { return m_nViewMode; }
    bool IsLive() const { return m_bLive; }
    bool IsLoggedIn() const { return m_bLoggedIn; }
    CVideoArea* VideoArea() const { return m_video; }
    QSize BaseUnits() const { return QSize(m_nBaseUnitX, m_nBaseUnitY); }
    CPlayerHost& Host() { return m_host; }
    const DeviceMap& Devices() const { return m_devices; }
    void BringToFront();

public slots:
    void OnLogin();
    void OnSelChangeChannel(int index);
    void OnVideoClicked();
    void OnStatusTimer();
    // The device of the held login was lost: the status line says so, the picture is cleared
    // and the button offers Login again.
    void OnDeviceLost(int32_t login, int32_t lossReason);
    void accept() override;  // OK: read the controls; end only when that succeeds

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;  // arrow keys before dispatch
    void keyPressEvent(QKeyEvent* event) override;               // Enter is OK

private:
    static void OnLibraryLoss(int32_t login, int32_t lossReason, void* user);
    bool OnInitDialog();
    void OnDestroy();
    void CreateControls();
    void ApplyLayout();
    void FillChannelList(int channels);
    void TakePortFromServer();
    void LoadDeviceList();
    void FillServerBox();
    void RememberDevice();
    void SaveDeviceList();
    void ShowMessage(const QString& text);
    QRect DluToPixels(int x, int y, int cx, int cy) const;

    // Fields in the order of the original dialog class.
    QIcon m_hIcon;
    QWidget* m_hMenuBar = nullptr;  // none on this platform
    int m_nViewMode = 0;            // 0 normal, 4 full screen
    CPlayerHost m_host;
    CVideoArea* m_video = nullptr;
    QBrush m_brVideo{Qt::black};
    DeviceMap m_devices;
    QLineEdit* m_editUser = nullptr;
    QString m_strUser;
    QLineEdit* m_editPassword = nullptr;
    QString m_strPassword;
    QComboBox* m_comboChannel = nullptr;
    QLineEdit* m_editPort = nullptr;
    int32_t m_nPort = 34567;
    bool m_bLive = false;
    bool m_bLoggedIn = false;
    std::unique_ptr<TiXmlDocument> m_pDoc;
    QLabel* m_status = nullptr;
    QString m_strServer;
    QComboBox* m_comboServer = nullptr;

    QPushButton* m_btnLogin = nullptr;
    QTimer m_statusTimer;
    PasswordSealer m_sealer;
    CDeviceListFile m_deviceFile;
    int m_nBaseUnitX = 8;
    int m_nBaseUnitY = 16;
    bool m_bDestroyed = false;
    const QEvent* m_pLastKey = nullptr;
    QPointer<QWidget> m_pFocusBeforeFullScreen;  // given back when full screen ends  // the key
                                                 // press already seen on its way up the parents
};
