// ReadCsvField.
#include "messagecapture.hpp"

#include <engine/qelapifile.hpp>

#include <kesto/vfilestream.hpp>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

// Every field of the text with its end-of-line flag, up to the end of the stream.
std::vector<std::pair<std::string, bool>> Fields(const std::string& text, int count)
{
    // The length comes from text.size(), so the input ends at the last character and no
    // terminating zero is read as data.
    VMemoryInStream stream(text.data(), text.size());
    std::vector<std::pair<std::string, bool>> fields;
    // The caller fixes the count, because the end of the stream sets the same flag as a line end:
    // an empty text still yields one field, {"", true}.
    for (int i = 0; i < count; ++i)
    {
        bool endOfLine = false;
        const char* field = ReadCsvField(&stream, &endOfLine);
        // The field becomes a std::string here, before the next ReadCsvField call.
        fields.emplace_back(field, endOfLine);
    }
    return fields;
}

using FieldList = std::vector<std::pair<std::string, bool>>;

TEST(CsvField, QuotesSpacesAndLineEnds)
{
    // Blanks outside the quotes go, while the comma inside them stays. "\r\n" counts as one line
    // end; otherwise an empty field would stand between "x" and "next".
    EXPECT_EQ(Fields("ab , \"c,d\" ,x\r\nnext", 4),
              (FieldList{{"ab", false}, {"c,d", false}, {"x", true}, {"next", true}}));
    EXPECT_EQ(Fields("a,,b\n", 3), (FieldList{{"a", false}, {"", false}, {"b", true}}));
    // A line end ends a field even inside quotes; a doubled quote yields nothing.
    EXPECT_EQ(Fields("\"open\nx\"\"y", 2), (FieldList{{"open", true}, {"xy", true}}));
    EXPECT_EQ(Fields("", 1), (FieldList{{"", true}}));
}

TEST(CsvField, ALoneCarriageReturnKeepsTheNextByte)
{
    // The "\r" ends the line without swallowing "b", and a final "\r" adds no further field.
    EXPECT_EQ(Fields("a\rb,c\r", 3), (FieldList{{"a", true}, {"b", false}, {"c", true}}));
}

TEST(CsvField, AnOverlongFieldIsCutWithAWarning)
{
    std::string longField(300, 'x');
    qtest::MessageCapture capture;
    FieldList fields = Fields(longField + ",after", 2);
    ASSERT_EQ(fields.size(), 2u);
    // Of the 300 characters, 255 are kept and 45 are read and dropped.
    EXPECT_EQ(fields[0].first, std::string(255, 'x'));
    EXPECT_FALSE(fields[0].second);
    EXPECT_EQ(fields[1].first, "after") << "the rest of the long field is consumed, not taken as the next";
    EXPECT_EQ(capture.Count(qtest::kWarning), 1);
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "CSV field longer than 255 characters cut"));

    // Clearing restarts the count, so the zero below belongs to the field of exactly 255
    // characters, the longest that passes uncut.
    capture.Clear();
    EXPECT_EQ(Fields(std::string(255, 'y'), 1)[0].first, std::string(255, 'y'));
    EXPECT_EQ(capture.Count(qtest::kWarning), 0);
}

} // namespace
