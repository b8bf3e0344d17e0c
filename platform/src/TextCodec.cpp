/*
 * Converts whole strings between the ANSI code page, UTF-8 and UTF-16 with iconv. The public calls
 * ask AnsiCodePage for the current name, which is SetCodePage's choice or else the locale's, and
 * end in Convert, directly or through ConvertOrCheck. The chosen name is shared by all threads
 * under a mutex, while a conversion opens an iconv handle of its own and so shares no shift state
 * with another.
 */
#include "platform/TextCodec.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// SetCodePage's choice; empty: the locale's.
std::mutex g_codePageMutex;
std::string g_codePage;

class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (ok()) iconv_close(m_cd);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    // iconv_open reports failure, such as an unknown character set name, as -1 and not as null.
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

bool IsUtf8(const std::string& code) {
    return strcasecmp(code.c_str(), "UTF-8") == 0 || strcasecmp(code.c_str(), "UTF8") == 0;
}

// Converting UTF-8 to itself makes iconv examine the sequences; the output is thrown away.
bool ValidUtf8(const std::string& s) {
    std::string out;
    return Convert("UTF-8", "UTF-8", s, out);
}

}  // namespace

void SetCodePage(const std::string& codePage) {
    std::lock_guard<std::mutex> lock(g_codePageMutex);
    g_codePage = codePage;
}

std::string AnsiCodePage() {
    {
        std::lock_guard<std::mutex> lock(g_codePageMutex);
        if (!g_codePage.empty()) return g_codePage;
    }
    // nl_langinfo answers for the C locale unless the program chose one; ask the environment's.
    static const std::string fromLocale = [] {
        locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        std::string cs = "UTF-8";
        if (loc != static_cast<locale_t>(0)) {
            const char* name = nl_langinfo_l(CODESET, loc);
            // The bare C locale says ANSI_X3.4-1968; treat it as UTF-8 so non-ASCII text survives.
            if (name != nullptr && *name != '\0' && std::strcmp(name, "ANSI_X3.4-1968") != 0)
                cs = name;
            // name points into loc's data, so it has to be copied to cs before this.
            freelocale(loc);
        }
        return cs;
    }();
    // Worked out once, at the first call that finds no chosen code page; a later change of the
    // environment's locale is not seen.
    return fromLocale;
}

// in and out must be different strings, as out is emptied before in is read. It is filled only
// after everything has converted, so a failure leaves it empty.
bool Convert(const char* fromCode, const char* toCode, const std::string& in, std::string& out) {
    out.clear();
    IconvHandle cd(toCode, fromCode);
    if (!cd.ok()) return false;
    std::string result;
    // A first guess, 28 bytes for 3 bytes of input; both loops double it when iconv runs out of
    // room.
    result.resize(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    size_t done = 0;
    for (;;) {
        // Taken anew from the offset done in each round, since a resize may move the buffer.
        char* dst = &result[done];
        size_t dstLeft = result.size() - done;
        const size_t rc = iconv(cd.get(), srcLeft ? &src : nullptr, &srcLeft, &dst, &dstLeft);
        done = result.size() - dstLeft;
        if (rc != static_cast<size_t>(-1)) {
            if (srcLeft == 0) break;
            continue;
        }
        // iconv has already moved src and srcLeft past what it converted, so the next round goes
        // on from there.
        if (errno == E2BIG) {
            result.resize(result.size() * 2);
            continue;
        }
        return false;  // EILSEQ or EINVAL: invalid or incomplete input
    }
    // A stateful target (ISO-2022-JP and alike) must end in its initial shift state.
    for (;;) {
        char* dst = &result[done];
        size_t dstLeft = result.size() - done;
        const size_t rc = iconv(cd.get(), nullptr, nullptr, &dst, &dstLeft);
        done = result.size() - dstLeft;
        if (rc != static_cast<size_t>(-1)) break;
        if (errno != E2BIG) return false;
        result.resize(result.size() * 2);
    }
    result.resize(done);
    out = std::move(result);
    return true;
}

namespace {

// UTF-8 on either side only needs checking, not converting.
bool ConvertOrCheck(const std::string& from, const std::string& to, const std::string& in,
                    std::string& out) {
    if (IsUtf8(from) && IsUtf8(to)) {
        if (!ValidUtf8(in)) {
            out.clear();
            return false;
        }
        out = in;
        return true;
    }
    return Convert(from.c_str(), to.c_str(), in, out);
}

}  // namespace

bool AnsiToUtf8(const std::string& in, std::string& out) {
    return ConvertOrCheck(AnsiCodePage(), "UTF-8", in, out);
}

bool Utf8ToAnsi(const std::string& in, std::string& out) {
    return ConvertOrCheck("UTF-8", AnsiCodePage(), in, out);
}

bool AnsiToUtf16(const std::string& in, std::u16string& out) {
    out.clear();
    std::string bytes;
    // Naming the byte order keeps iconv from adding a byte order mark and fixes the layout that
    // the loop below relies on.
    if (!Convert(AnsiCodePage().c_str(), "UTF-16LE", in, bytes)) return false;
    out.resize(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        // The low byte comes first: AC 20 becomes 0x20AC. The casts to unsigned char keep AC from
        // being sign-extended over the high byte.
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return true;
}

bool Utf16ToAnsi(const std::u16string& in, std::string& out) {
    std::string bytes;
    bytes.reserve(in.size() * 2);
    // The reverse split, 0x20AC into AC 20, gives the same bytes whatever the machine's own byte
    // order.
    for (char16_t c : in) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return Convert("UTF-16LE", AnsiCodePage().c_str(), bytes, out);
}

}  // namespace platform
