#include "app/TypingLimit.h"

#include <QLineEdit>

TypingLimit::TypingLimit(QLineEdit* edit, int nMaxChars) : QValidator(edit), m_nMaxChars(nMaxChars) {
    // setText does not pass the validator, so the length is followed through the change signal.
    m_nShown = static_cast<int>(edit->text().size());
    connect(edit, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_nShown = static_cast<int>(text.size()); });
}

QValidator::State TypingLimit::validate(QString& input, int&) const {
    // Within the limit, or not longer than what the control holds: a long text set by the
    // program can be shortened or edited in place, never lengthened.
    const int n = static_cast<int>(input.size());
    return n <= m_nMaxChars || n <= m_nShown ? Acceptable : Invalid;
}

void TypingLimit::SetText(QLineEdit* edit, const QString& text) {
    // The edit checks the new text before it reports the change: the length is known first.
    if (const auto* limit = qobject_cast<const TypingLimit*>(edit->validator())) {
        limit->m_nShown = static_cast<int>(text.size());
    }
    edit->setText(text);
}
