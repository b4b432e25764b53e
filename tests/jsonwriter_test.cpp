// The batch's JSON writer: every escape, and UTF-16 that is not well formed.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <string>

#include "quoting/jsonwriter.h"

namespace varnock::quoting {
namespace {

TEST(JsonWriter, EscapesAndEncodes) {
    const struct {
        const char* name;
        std::u16string text;
        const char* json;
    } cases[] = {
        {"plain", u"abc", R"("abc")"},
        {"empty", u"", R"("")"},
        {"quoteAndBackslash", u"a\"b\\c", R"("a\"b\\c")"},
        {"namedControls", u"\n\r\t", R"("\n\r\t")"},
        {"otherControls", std::u16string{u'\0', u'\x01', u'\x1f', u'\b', u'\f'},
         R"("\u0000\u0001\u001f\u0008\u000c")"},
        {"deleteIsNotEscaped", u"\x7f", "\"\x7f\""},
        {"slashIsNotEscaped", u"a/b", R"("a/b")"},
        {"twoByteUtf8", u"é", "\"\xc3\xa9\""},
        {"threeByteUtf8", u"￥板", "\"\xef\xbf\xa5\xe6\x9d\xbf\""},
        {"surrogatePair", u"😀", "\"\xf0\x9f\x98\x80\""},
        {"loneHighSurrogate", std::u16string{u'a', char16_t(0xD83D), u'b'},
         "\"a\xef\xbf\xbd"
         "b\""},
        {"loneLowSurrogate", std::u16string{char16_t(0xDE00)}, "\"\xef\xbf\xbd\""},
        {"highSurrogateAtEnd", std::u16string{u'x', char16_t(0xD800)}, "\"x\xef\xbf\xbd\""},
        {"swappedPair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
         "\"\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        // The test's UTF-16 buffer is only viewed, not copied; the size is cast because
        // QStringView takes a qsizetype length.
        AppendJsonString(out, QStringView(c.text.data(), qsizetype(c.text.size())));
        EXPECT_EQ(out, c.json);
        // What is written is JSON that reads back (lone surrogates as U+FFFD).
        QJsonParseError error;
        // The brackets make the output a whole JSON array, since fromJson reads only an array or
        // object at top level.
        QJsonDocument::fromJson(QByteArray::fromStdString("[" + out + "]"), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError);
    }
}

// AppendJsonStrings writes a bracketed, comma-separated array with each element escaped as above,
// and "[]" for none. AppendErrorJson writes the line number and then the escaped message. Each
// call appends, hence the clear between checks.
TEST(JsonWriter, ArraysAndErrors) {
    std::string out;
    AppendJsonStrings(out, {u"a"_qs, u"\"b\""_qs});
    EXPECT_EQ(out, R"(["a","\"b\""])");
    out.clear();
    AppendJsonStrings(out, {});
    EXPECT_EQ(out, "[]");
    out.clear();
    AppendErrorJson(out, 12, u"not JSON: \"x\""_qs);
    EXPECT_EQ(out, R"({"line":12,"error":"not JSON: \"x\""})");
}

}  // namespace
}  // namespace varnock::quoting
