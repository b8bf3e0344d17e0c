#include "app/XmlNestingDepth.h"

#include <cstring>

namespace {

// Position after the first occurrence of end at or after from; npos when there is none.
size_t After(const std::string& text, size_t from, const char* end) {
    const size_t at = text.find(end, from);
    return at == std::string::npos ? std::string::npos : at + std::strlen(end);
}

}  // namespace

size_t XmlNestingDepth(const std::string& text, size_t limit) {
    size_t depth = 0;
    size_t deepest = 0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const size_t lt = text.find('<', i);
        if (lt == std::string::npos) break;
        i = lt + 1;
        if (text.compare(lt, 4, "<!--") == 0) {
            i = After(text, lt + 4, "-->");
        } else if (text.compare(lt, 9, "<![CDATA[") == 0) {
            i = After(text, lt + 9, "]]>");
        } else if (text.compare(lt, 2, "<?") == 0) {
            i = After(text, lt + 2, "?>");
        } else if (text.compare(lt, 2, "<!") == 0) {
            i = After(text, lt + 2, ">");
        } else if (text.compare(lt, 2, "</") == 0) {
            if (depth > 0) --depth;
            i = After(text, lt + 2, ">");
        } else {
            // An opening tag: find its end outside quoted values; "/>" closes it at once.
            char quote = 0;
            size_t j = lt + 1;
            for (; j < n; ++j) {
                const char c = text[j];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            // An unterminated tag still counts: the parser descends before it finds the end.
            const bool selfClosing = j < n && j > lt + 1 && text[j - 1] == '/';
            if (!selfClosing) {
                ++depth;
                if (depth > deepest) deepest = depth;
                if (deepest > limit) return deepest;
            }
            i = j < n ? j + 1 : n;
        }
        if (i == std::string::npos) break;
    }
    return deepest;
}
