/*
 * Lays out arrow and zoom-style buttons in a grid, all disabled, with the reason as their tooltip
 * and in a label below.
 */
#include "app/viewer/PtzPanel.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

PtzPanel::PtzPanel(QWidget* parent) : QGroupBox(parent) {
    setObjectName(QStringLiteral("ptz"));
    auto* grid = new QGridLayout(this);
    // Rows 0 to 2 hold the arrows as a cross in columns 0 to 2, with plus and minus in column 3;
    // the label then spans all four columns in row 3.
    const struct {
        const char* text;
        int row, column;
    } buttons[] = {{"▲", 0, 1}, {"◀", 1, 0}, {"▶", 1, 2}, {"▼", 2, 1}, {"+", 0, 3}, {"−", 2, 3}};
    const QString reason = tr("PTZ is not available: the device protocol has no PTZ message");
    for (const auto& b : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(b.text), this);
        button->setEnabled(false);
        button->setToolTip(reason);
        button->setFixedWidth(32);
        grid->addWidget(button, b.row, b.column);
    }
    m_reason = new QLabel(reason, this);
    m_reason->setWordWrap(true);
    m_reason->setObjectName(QStringLiteral("ptzReason"));
    grid->addWidget(m_reason, 3, 0, 1, 4);
}

// Read back from the label, so the wording exists in one place.
QString PtzPanel::Reason() const { return m_reason->text(); }
