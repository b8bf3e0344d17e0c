#include "app/CLiveViewDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <climits>
#include <string>

#include "app/AppIcon.h"
#include "app/AppSettings.h"
#include "app/ArrowKeyPtz.h"
#include "app/CClientFacade.h"
#include "app/CVideoArea.h"
#include "app/DialogTemplate.h"
#include "app/TypingLimit.h"
#include "devclient/DevClient.h"
#include "platform/HostResolver.h"
#include "platform/TextCodec.h"

using namespace DialogTemplate;

namespace {

QSize ScreenSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry().size() : QSize(800, 600);
}

// The dialog's 16-bit texts as the library's 8-bit text in the ANSI code page.
std::string ToAnsi(const QString& s) {
    std::string out;
    if (!platform::Utf16ToAnsi(s.toStdU16String(), out)) out = s.toLocal8Bit().toStdString();
    return out;
}

// A dotted IPv4 text as it is; else the host's first IPv4 address. Empty when it does not resolve.
std::string ResolveAddress(const std::string& server) {
    std::string address;
    std::string error;
    return platform::HostResolver::ResolveIpv4(server, address, error) ? address : std::string();
}

QString LoginMessage(int reason) {
    switch (reason) {
        case 1: return QStringLiteral("Password is error.");
        case 2: return QStringLiteral("The user is not exited.");
        case 3: return QStringLiteral("Login is overtime.");
        case 4: return QStringLiteral("The user has logined.");
        case 5: return QStringLiteral("The user is locked.");
        case 6: return QStringLiteral("The user is invalid.");
        case 7: return QStringLiteral("System is busying.");
        case 9: return QStringLiteral("It cann't find the device.");
        default: return QStringLiteral("Error!");
    }
}

// The framework's integer exchange: optional white space and sign, digits, white space.
bool ParseInteger(const QString& text, int32_t& value) {
    static const QRegularExpression kInteger(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
    if (!kInteger.match(text).hasMatch()) return false;
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

}  // namespace

CLiveViewDlg::CLiveViewDlg(QWidget* parent)
    : QDialog(parent),
      m_hIcon(AppIcon()),
      m_strUser(QStringLiteral("admin")),
      m_strPassword(AppSettings::DefaultPassword()),
      m_pDoc(std::make_unique<TiXmlDocument>()),
      m_sealer(AppSettings::DataDir()),
      m_deviceFile(AppSettings::DeviceListPath(), m_sealer, AppSettings::DefaultPassword()) {
    setObjectName(QStringLiteral("IDD_MAIN"));
    setWindowTitle(QCoreApplication::applicationName());
    CreateControls();
    m_statusTimer.setInterval(1000);
    connect(&m_statusTimer, &QTimer::timeout, this, &CLiveViewDlg::OnStatusTimer);
    qApp->installEventFilter(this);
    UpdateData(false);  // the framework writes the fields once before the dialog's own start-up
    OnInitDialog();
}

CLiveViewDlg::~CLiveViewDlg() {
    OnDestroy();
    // The members go in reverse order; the player host's end calls Player_Cleanup.
}

QRect CLiveViewDlg::DluToPixels(int x, int y, int cx, int cy) const {
    // Rounded to the nearest pixel, as the framework's dialog-unit mapping does.
    const auto map = [](int v, int base, int div) { return (v * base + div / 2) / div; };
    return QRect(map(x, m_nBaseUnitX, 4), map(y, m_nBaseUnitY, 8), map(cx, m_nBaseUnitX, 4),
                 map(cy, m_nBaseUnitY, 8));
}

void CLiveViewDlg::CreateControls() {
    QFont font(QString::fromLatin1(kFontFamily), kFontPointSize);
    setFont(font);
    // Dialog base units of the dialog font: average character width and line height.
    const QFontMetrics fm(font);
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_nBaseUnitX = qMax(1, (fm.horizontalAdvance(alphabet) / 26 + 1) / 2);
    m_nBaseUnitY = qMax(1, fm.height());
    resize(DluToPixels(0, 0, kDialogWidthDlu, kDialogHeightDlu).size());

    QWidget* previous = nullptr;
    for (const Control& c : kControls) {
        QWidget* w = nullptr;
        QRect r = DluToPixels(c.x, c.y, c.cx, c.cy);
        switch (c.kind) {
            case Kind::Static:
                if (c.id == IDC_VIDEO) {
                    m_video = new CVideoArea(this);
                    w = m_video;
                } else {
                    auto* label = new QLabel(QString::fromLatin1(c.text), this);
                    if (c.id == IDC_STATUS) m_status = label;
                    w = label;
                }
                break;
            case Kind::Edit: {
                auto* edit = new QLineEdit(this);
                if (c.id == IDC_USER) {
                    m_editUser = edit;
                } else if (c.id == IDC_PASSWORD) {
                    m_editPassword = edit;
                    edit->setEchoMode(QLineEdit::Password);
                } else if (c.id == IDC_PORT) {
                    m_editPort = edit;
                }
                w = edit;
                break;
            }
            case Kind::ComboDropList:
            case Kind::ComboDropDown: {
                auto* combo = new QComboBox(this);
                combo->setEditable(c.kind == Kind::ComboDropDown);
                combo->setInsertPolicy(QComboBox::NoInsert);
                if (c.id == IDC_CHANNEL) m_comboChannel = combo;
                if (c.id == IDC_SERVER) m_comboServer = combo;
                // The template's height includes the dropped list; the closed box is one line.
                r.setHeight(DluToPixels(0, 0, 0, 14).height());
                w = combo;
                break;
            }
            case Kind::Button: {
                auto* button = new QPushButton(QString::fromLatin1(c.text), this);
                button->setAutoDefault(false);
                if (c.id == IDC_LOGIN) {
                    m_btnLogin = button;
                    connect(button, &QPushButton::clicked, this, &CLiveViewDlg::OnLogin);
                } else if (c.id == IDC_EXIT) {
                    connect(button, &QPushButton::clicked, this, &QDialog::reject);
                }
                w = button;
                break;
            }
        }
        w->setObjectName(QStringLiteral("ctl%1").arg(c.id));
        w->setProperty("dlgId", c.id);
        w->setGeometry(r);
        w->setVisible(c.visible);
        if (w->focusPolicy() != Qt::NoFocus) {
            if (previous != nullptr) setTabOrder(previous, w);
            previous = w;
        }
    }
    connect(m_video, &CVideoArea::clicked, this, &CLiveViewDlg::OnVideoClicked);
    connect(m_comboChannel, qOverload<int>(&QComboBox::activated), this, &CLiveViewDlg::OnSelChangeChannel);
}

QWidget* CLiveViewDlg::GetDlgItem(int id) const {
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w->property("dlgId").toInt() == id && id != IDC_STATIC) return w;
    }
    return nullptr;
}

bool CLiveViewDlg::UpdateData(bool bSaveAndValidate) {
    if (!bSaveAndValidate) {
        TypingLimit::SetText(m_editUser, m_strUser);
        TypingLimit::SetText(m_editPassword, m_strPassword);
        TypingLimit::SetText(m_editPort, QString::number(m_nPort));
        // The framework's combo exchange: the first item beginning with the text, else the text.
        int index = -1;
        for (int i = 0; i < m_comboServer->count() && !m_strServer.isEmpty(); ++i) {
            if (m_comboServer->itemText(i).startsWith(m_strServer, Qt::CaseInsensitive)) {
                index = i;
                break;
            }
        }
        if (index >= 0) {
            m_comboServer->setCurrentIndex(index);
        } else {
            m_comboServer->setCurrentIndex(-1);
            m_comboServer->setEditText(m_strServer);
        }
        return true;
    }
    m_strUser = m_editUser->text();
    m_strPassword = m_editPassword->text();
    int32_t port = 0;
    if (!ParseInteger(m_editPort->text(), port)) {
        ShowMessage(QStringLiteral("Please enter an integer."));
        m_editPort->setFocus();
        return false;
    }
    m_nPort = port;
    m_strServer = m_comboServer->currentText();
    return true;
}

bool CLiveViewDlg::OnInitDialog() {
    // Limits on typing only: a saved entry or the default password is shown and sent whole.
    m_editUser->setValidator(new TypingLimit(m_editUser, kUserMaxChars));
    m_editPassword->setValidator(new TypingLimit(m_editPassword, kPasswordMaxChars));
    m_editPort->setValidator(new TypingLimit(m_editPort, kPortMaxChars));
    CClientFacade* facade = CClientFacade::Instance();
    if (facade != nullptr) {
        facade->Init();
        facade->SetLossHandler(&CLiveViewDlg::OnLibraryLoss, this);
    }
    setWindowIcon(m_hIcon);
    m_hMenuBar = nullptr;
    ApplyLayout();
    LoadDeviceList();
    FillServerBox();
    UpdateData(false);
    const QSize screen = ScreenSize();
    setGeometry(0, 30, screen.width(), screen.height());
    m_editUser->setFocus();
    return true;
}

void CLiveViewDlg::OnDestroy() {
    if (m_bDestroyed) return;
    m_bDestroyed = true;
    // After this returns no loss report can reach the dialog any more.
    if (CClientFacade* facade = CClientFacade::Instance()) facade->SetLossHandler(nullptr, nullptr);
    qApp->removeEventFilter(this);
    m_statusTimer.stop();
    if (m_bLive) {
        m_host.CloseLive();
        m_bLive = false;
    }
}

void CLiveViewDlg::ApplyLayout() {
    const QSize screen = ScreenSize();
    const int w = screen.width();
    const int h = screen.height();
    if (m_nViewMode == 4) {
        raise();
        activateWindow();
        // Placing the window after showFullScreen would end full screen again: place it first.
        setGeometry(0, 0, w, h);
        showFullScreen();
        if (m_hMenuBar != nullptr) m_hMenuBar->hide();
        m_video->setGeometry(0, 0, w, h);
        m_video->raise();
        m_video->update();
        // The controls lie under the picture: the focus leaves them, so arrow keys meant for the
        // camera never move it into the channel list or change the channel.
        if (!m_video->hasFocus()) {
            m_pFocusBeforeFullScreen = focusWidget();
            m_video->setFocusPolicy(Qt::StrongFocus);
            m_video->setFocus(Qt::OtherFocusReason);
        }
        m_host.SetFullScreen(true);
        m_host.EnableDecode(true);
        return;
    }
    if (isFullScreen()) showNormal();
    setGeometry(0, 30, w, h);
    if (m_hMenuBar != nullptr) m_hMenuBar->show();
    update();
    m_video->setGeometry(0, 70, w, h - 70);
    m_video->lower();  // full screen raised it over the controls; they overlap its top edge
    m_video->update();
    if (m_video->focusPolicy() != Qt::NoFocus) {
        m_video->setFocusPolicy(Qt::NoFocus);  // clears its focus
        if (m_pFocusBeforeFullScreen != nullptr) m_pFocusBeforeFullScreen->setFocus(Qt::OtherFocusReason);
        m_pFocusBeforeFullScreen = nullptr;
    }
    m_host.EnableDecode(true);
}

void CLiveViewDlg::OnVideoClicked() {
    if (m_nViewMode == 4) {
        m_nViewMode = 0;
        ApplyLayout();
        m_host.SetFullScreen(false);
        update();
    } else if (m_bLive) {
        m_nViewMode = 4;
        update();
        ApplyLayout();
    }
}

void CLiveViewDlg::FillChannelList(int channels) {
    m_comboChannel->clear();
    for (int i = 1; i <= channels; ++i) m_comboChannel->addItem(QString::asprintf("%dCAM", i), i);
    struct Layout {
        const char* text;
        int value;
    };
    static const Layout kFour[] = {{"1-4", 17}};
    static const Layout kNine[] = {{"1-4", 17}, {"5-8", 18}, {"1-9", 23}};
    static const Layout kSixteen[] = {{"1-4", 17},  {"5-8", 18},  {"9-12", 19}, {"13-16", 20},
                                      {"1-9", 23}, {"8-16", 24}, {"1-16", 25}};
    auto add = [this](const Layout* begin, const Layout* end) {
        for (const Layout* l = begin; l != end; ++l) m_comboChannel->addItem(QString::fromLatin1(l->text), l->value);
    };
    if (channels <= 4) {
        add(std::begin(kFour), std::end(kFour));
    } else if (channels <= 9) {
        add(std::begin(kNine), std::end(kNine));
    } else {
        add(std::begin(kSixteen), std::end(kSixteen));
    }
    // Selecting from code does not run the selection handler (it listens to user activation).
    m_comboChannel->setCurrentIndex(0);
}

void CLiveViewDlg::OnLogin() {
    CClientFacade* facade = CClientFacade::Instance();
    if (m_bLoggedIn) {
        // Logging out needs none of the fields: an edited port never keeps a login held.
        if (m_bLive) {
            m_host.CloseLive();
            m_bLive = false;
        }
        if (facade->Logout() != 0) {
            m_comboChannel->clear();
            m_btnLogin->setText(QStringLiteral("Login"));
            m_bLoggedIn = false;
        } else {
            ShowMessage(QStringLiteral("Logout failed."));
        }
        return;
    }
    // Nothing is sent with stale values: a port that does not read stops the click.
    if (!UpdateData(true)) return;
    TakePortFromServer();
    if (m_nPort < 1 || m_nPort > 65535) {
        ShowMessage(QStringLiteral("Please enter an integer between 1 and 65535."));
        m_editPort->setFocus();
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::string address = ResolveAddress(ToAnsi(m_strServer));
    if (address.empty()) {
        QApplication::restoreOverrideCursor();
        return;  // a name that does not resolve: no message, nothing changes
    }
    const int reason = facade->Login(address.c_str(), m_nPort, ToAnsi(m_strUser).c_str(), ToAnsi(m_strPassword).c_str());
    QApplication::restoreOverrideCursor();
    if (reason != 0) {
        ShowMessage(LoginMessage(reason));
        return;
    }
    RememberDevice();
    FillChannelList(facade->m_nChannels);
    m_bLoggedIn = true;
    m_btnLogin->setText(QStringLiteral("Logout"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_bLive = m_host.OpenLive(1, m_video);
    QApplication::restoreOverrideCursor();
    m_statusTimer.start();  // restarting the running timer restarts its period
}

void CLiveViewDlg::TakePortFromServer() {
    // HOST:PORT in the server box: the port goes to the port field, the box keeps the host.
    static const QRegularExpression kHostPort(QStringLiteral("^\\s*([^:\\s]+):([0-9]{1,5})\\s*$"));
    const QRegularExpressionMatch m = kHostPort.match(m_strServer);
    if (!m.hasMatch()) return;
    const int port = m.captured(2).toInt();
    if (port < 1 || port > 65535) return;
    m_strServer = m.captured(1);
    m_nPort = port;
    m_comboServer->setEditText(m_strServer);
    TypingLimit::SetText(m_editPort, QString::number(m_nPort));
}

void CLiveViewDlg::OnSelChangeChannel(int index) {
    if (index < 0) return;
    const int value = m_comboChannel->itemData(index).toInt();
    if (m_bLive) m_host.CloseLive();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_bLive = m_host.OpenLive(value, m_video);
    QApplication::restoreOverrideCursor();
    if (!m_bLive) ShowMessage(QStringLiteral("Open video failed."));
}

void CLiveViewDlg::OnLibraryLoss(int32_t login, int32_t lossReason, void* user) {
    // The library's link thread: hand the report to the dialog's thread. Dropped with the dialog.
    auto* dlg = static_cast<CLiveViewDlg*>(user);
    QMetaObject::invokeMethod(
        dlg, [dlg, login, lossReason] { dlg->OnDeviceLost(login, lossReason); },
        Qt::QueuedConnection);
}

void CLiveViewDlg::OnDeviceLost(int32_t login, int32_t lossReason) {
    CClientFacade* facade = CClientFacade::Instance();
    if (!m_bLoggedIn || facade == nullptr || login != facade->m_hLogin) return;  // an older login
    m_statusTimer.stop();
    if (m_bLive) {
        m_host.CloseLive();
        m_bLive = false;
    }
    m_video->Clear();
    facade->Logout();  // frees the lost session; it sends nothing
    m_comboChannel->clear();
    m_btnLogin->setText(QStringLiteral("Login"));
    m_bLoggedIn = false;
    // "Device lost." and the library's sentence of why.
    m_status->setText(QStringLiteral("Device lost. ") +
                      QString::fromUtf8(DevClient_LossText(lossReason)));
}

void CLiveViewDlg::OnStatusTimer() {
    const int fps = m_host.FrameRate();
    const long kbps = m_host.BitRateKbps();
    m_status->setText(QString::asprintf("%ldKbps--%dF/s", kbps, fps));
}

void CLiveViewDlg::accept() {
    if (UpdateData(true)) QDialog::accept();
}

bool CLiveViewDlg::eventFilter(QObject* watched, QEvent* event) {
    // Like a pre-translation step: look at key presses bound for this dialog, never swallow them.
    // A key event travels up the parents and passes the filter once per step; count it once.
    if (event->type() != QEvent::KeyPress) {
        if (event != m_pLastKey) m_pLastKey = nullptr;
        return QDialog::eventFilter(watched, event);
    }
    if (event == m_pLastKey || m_nViewMode != 4) return QDialog::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != this) return QDialog::eventFilter(watched, event);
    m_pLastKey = event;
    // A turned picture turns the arrows with it; an upright one (a landscape screen) keeps them
    // as they are.
    const int command = ArrowKeyPtz(static_cast<QKeyEvent*>(event)->key(), m_video->PictureTurned());
    if (command >= 0) m_host.PtzPulse(command);
    return QDialog::eventFilter(watched, event);
}

void CLiveViewDlg::keyPressEvent(QKeyEvent* event) {
    // Enter ends the dialog like its OK button; on a focused push button it presses that button.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            button->click();
        } else {
            accept();
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

void CLiveViewDlg::ShowMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("LiveViewMessage"));
    box.exec();
}

void CLiveViewDlg::BringToFront() {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void CLiveViewDlg::LoadDeviceList() { m_deviceFile.Load(*m_pDoc, m_devices); }

void CLiveViewDlg::FillServerBox() {
    for (auto& [key, entry] : m_devices) {
        m_comboServer->addItem(entry.ip);
        if (entry.logined != 0) {
            entry.logined = 0;
            m_strServer = entry.ip;
            m_nPort = entry.port;
            m_strUser = entry.user;
            m_strPassword = entry.psw;
        }
    }
}

void CLiveViewDlg::RememberDevice() {
    auto it = m_devices.find(m_strServer);
    if (it == m_devices.end()) it = m_devices.emplace(m_strServer, DeviceEntry{}).first;
    DeviceEntry& entry = it->second;
    entry.logined = 1;
    entry.ip = m_strServer;
    entry.port = m_nPort;
    entry.user = m_strUser;
    entry.psw = m_strPassword;
    SaveDeviceList();
}

void CLiveViewDlg::SaveDeviceList() { m_deviceFile.Save(*m_pDoc, m_devices); }
