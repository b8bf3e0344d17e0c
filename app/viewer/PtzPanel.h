#pragma once

#include <QGroupBox>
#include <QString>

class QLabel;

// The PTZ controls: shown, disabled, with the reason; the buttons are ready for a protocol that
// has PTZ. GUI thread.
class PtzPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit PtzPanel(QWidget* parent = nullptr);
    // Why PTZ is not available, in words (the menu and the status bar say it too).
    QString Reason() const;

private:
    QLabel* m_reason = nullptr;
};
