#pragma once

#include <string>

namespace platform {

// The "ANSI code page": the one SetCodePage chose (a program's LIVEVIEW_CODEPAGE, through
// PlatformSettings), else the locale's character set.
std::string AnsiCodePage();
// Chooses the code page of AnsiCodePage; empty goes back to the locale's.
void SetCodePage(const std::string& codePage);

// Whole-string conversions through iconv. False (and out left empty) when the input holds a
// sequence invalid or incomplete in its character set.
bool AnsiToUtf8(const std::string& in, std::string& out);
bool Utf8ToAnsi(const std::string& in, std::string& out);
bool AnsiToUtf16(const std::string& in, std::u16string& out);
bool Utf16ToAnsi(const std::u16string& in, std::string& out);
bool Convert(const char* fromCode, const char* toCode, const std::string& in, std::string& out);

}  // namespace platform
