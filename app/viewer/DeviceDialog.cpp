/*
 * Builds a form from one device and turns the entries back into a device when OK is pressed. The
 * constructor fills the widgets from the device passed in, and Accept works on a copy, which
 * replaces m_device only after ViewerDeviceStore::Valid has agreed to it. A refused entry
 * therefore leaves the dialog open and Result() unchanged. The caller runs the dialog and reads
 * Result() after acceptance.
 */
#include "app/viewer/DeviceDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>

#include "app/viewer/ViewerDeviceStore.h"

DeviceDialog::DeviceDialog(const ViewerDevice& device, bool editing, QWidget* parent)
    : QDialog(parent), m_device(device), m_bEditing(editing) {
    setWindowTitle(editing ? tr("Edit device") : tr("Add device"));
    auto* form = new QFormLayout(this);
    m_name = new QLineEdit(device.name, this);
    m_name->setMaxLength(ViewerDeviceStore::kMaxNameChars);
    m_host = new QLineEdit(device.host, this);
    m_host->setMaxLength(ViewerDeviceStore::kMaxHostChars);
    m_host->setPlaceholderText(tr("IPv4 address or host name"));
    m_port = new QSpinBox(this);
    // The range has to be set before the value: a spin box starts with a maximum of 99 and would
    // clamp a port such as 8000 to it.
    m_port->setRange(1, 65535);
    m_port->setValue(device.port);
    m_user = new QLineEdit(device.user, this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setMaxLength(ViewerDeviceStore::kMaxPasswordBytes);
    if (editing) m_password->setPlaceholderText(tr("unchanged"));
    m_name->setObjectName(QStringLiteral("name"));
    m_host->setObjectName(QStringLiteral("host"));
    m_user->setObjectName(QStringLiteral("user"));
    m_password->setObjectName(QStringLiteral("password"));
    m_stream = new QComboBox(this);
    // Each entry carries its enum value as item data, and both the selection below and Accept go
    // by that data, so the entries can be reordered or reworded freely.
    m_stream->addItem(tr("Sub stream in the grid, main alone"),
                      static_cast<int>(StreamPreference::Auto));
    m_stream->addItem(tr("Always the main stream"), static_cast<int>(StreamPreference::Main));
    m_stream->addItem(tr("Always the sub stream"), static_cast<int>(StreamPreference::Sub));
    m_stream->setCurrentIndex(m_stream->findData(static_cast<int>(device.stream)));
    form->addRow(tr("&Name"), m_name);
    form->addRow(tr("&Host"), m_host);
    form->addRow(tr("&Port"), m_port);
    form->addRow(tr("&User"), m_user);
    form->addRow(tr("Pass&word"), m_password);
    form->addRow(tr("&Stream"), m_stream);
    m_continuous = new QCheckBox(tr("Record its live views all the time, in segments"), this);
    m_continuous->setObjectName(QStringLiteral("continuousRecording"));
    m_continuous->setChecked(device.continuousRecording);
    form->addRow(tr("&Continuous"), m_continuous);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    // OK goes to Accept, not straight to QDialog::accept, so that the check can keep the dialog
    // open.
    connect(buttons, &QDialogButtonBox::accepted, this, &DeviceDialog::Accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void DeviceDialog::Accept() {
    // Starting from the stored device keeps the fields that have no widget here, such as the
    // channel count, and the saved password when it is not retyped.
    ViewerDevice d = m_device;
    d.name = m_name->text().trimmed();
    d.host = m_host->text().trimmed();
    d.port = m_port->value();
    d.user = m_user->text();
    // When editing, an empty field means unchanged. When adding, it means that there is no
    // password, so hasPassword becomes false. Spaces in the user name and password are kept,
    // unlike in the name and host.
    if (!m_password->text().isEmpty() || !m_bEditing) {
        d.password = m_password->text().toUtf8();
        d.hasPassword = !m_password->text().isEmpty();
    }
    d.stream = static_cast<StreamPreference>(m_stream->currentData().toInt());
    d.continuousRecording = m_continuous->isChecked();
    QString why;
    if (!ViewerDeviceStore::Valid(d, &why)) {
        QMessageBox::warning(this, windowTitle(), tr("The device cannot be kept: %1.").arg(why));
        return;
    }
    m_device = d;
    accept();
}
