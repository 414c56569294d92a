// The server's JSON text: separators, escapes, and bytes that are not
// UTF-8, which become the text "\xHH" instead of being replaced.
#include "debugger/dap/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using Qel::Dap::CJsonWriter;

TEST(JsonWriterTest, NestedValuesWithSeparators) {
    std::string out;
    CJsonWriter writer(out);
    writer.BeginObject();
    writer.Field("a", 1);
    writer.Key("b");
    writer.BeginArray();
    writer.Boolean(true);
    writer.Null();
    writer.BeginObject();
    writer.EndObject();
    writer.Number(0.5);
    writer.Raw("{\"c\":[]}");
    writer.EndArray();
    writer.Field("d", "e");
    writer.EndObject();
    EXPECT_EQ(out, R"({"a":1,"b":[true,null,{},0.5,{"c":[]}],"d":"e"})");
}

TEST(JsonWriterTest, StringsAreEscapedAndNonUtf8BytesShownAsHex) {
    struct Case {
        std::string text;
        std::string decoded;  // what a JSON reader gets
    } const cases[] = {
        {"plain", "plain"},
        {"q\"\\\n\r\t\b\f", "q\"\\\n\r\t\b\f"},
        {std::string("\x01\x1f\x7f", 3), std::string("\x01\x1f\x7f", 3)},
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},                 // UTF-8 stays
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xD6\xD0", "\\xD6\\xD0"},                       // GBK
        {"\xC0\xAF", "\\xC0\\xAF"},                       // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},              // surrogate
        {"a\xE4\xB8", "a\\xE4\\xB8"},                     // cut off
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decoded);
        std::string out;
        CJsonWriter writer(out);
        writer.String(c.text);
        EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), c.decoded);
    }
}

}  // namespace
