#pragma once

#include <QValidator>

class QLineEdit;

// An edit control's character limit that holds for typing and pasting only: a text the program
// puts in (a saved entry, the default password) is never cut, and one longer than the limit can
// still be shortened. Replaces QLineEdit's maximum length, which also cuts texts set by code.
class TypingLimit : public QValidator {
    Q_OBJECT
public:
    TypingLimit(QLineEdit* edit, int nMaxChars);
    State validate(QString& input, int& pos) const override;

    // Puts a text of the program's into the edit, whatever its length (through the edit's limit
    // when it has one, else plain setText).
    static void SetText(QLineEdit* edit, const QString& text);

private:
    int m_nMaxChars;
    mutable int m_nShown = 0;  // length of the text the control holds (or is about to)
};
