#include "arguments.h"

#include <cstring>

namespace varnock {

std::optional<QString> UnusableArgument(int argc, const char* const* argv, Wording wording) {
    for (int i = 1; i < argc; ++i) {
        const QByteArrayView bytes(argv[i]);
        // Bytes that are not UTF-8 come back from a round trip changed (as U+FFFD).
        if (QString::fromUtf8(bytes).toUtf8() == bytes) {
            continue;
        }
        // The bytes as they are, those outside ASCII as \xNN: a name that cannot be shown
        // any other way.
        QString shown;
        for (char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            shown += byte >= 0x20 && byte < 0x7F
                         ? QString(QChar(byte))
                         : QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        }
        return (wording == Wording::Chinese
                    ? QStringLiteral("第 %1 个参数不是 UTF-8 文字（%2）：文件名和文字都按 UTF-8 "
                                     "读，这个参数会指到另一个文件")
                    : QStringLiteral("argument %1 is not UTF-8 text (%2): file names and texts "
                                     "are read as UTF-8, and this one would name another file"))
            .arg(i)
            .arg(shown);
    }
    return std::nullopt;
}

void HidePasswords(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        char* at = std::strstr(argv[i], "://");
        while (at) {
            char* const start = at + 3;
            // The user part ends at the first '@' before the path.
            char* end = start;
            while (*end && *end != '/' && *end != '@') {
                ++end;
            }
            if (*end == '@') {
                if (char* colon =
                        static_cast<char*>(std::memchr(start, ':', size_t(end - start)))) {
                    std::memset(colon + 1, '*', size_t(end - colon - 1));
                }
            }
            at = std::strstr(end, "://");
        }
    }
}

}  // namespace varnock
