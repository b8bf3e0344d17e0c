#pragma once

#include <QDialog>

#include "app/viewer/ViewerDevice.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

// Adds or edits one device. The password field stays empty when editing: left empty, the
// saved password is kept.
class DeviceDialog : public QDialog {
    Q_OBJECT
public:
    DeviceDialog(const ViewerDevice& device, bool editing, QWidget* parent = nullptr);
    // The device as entered; valid once the dialog was accepted.
    ViewerDevice Result() const { return m_device; }

private:
    void Accept();

    ViewerDevice m_device;
    bool m_bEditing;
    QLineEdit* m_name;
    QLineEdit* m_host;
    QSpinBox* m_port;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QComboBox* m_stream;
    QCheckBox* m_continuous;
};
