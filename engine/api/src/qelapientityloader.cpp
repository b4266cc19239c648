/*
 * Splits one "key=value" text into its two halves, dropping quotes and trimming blanks at the
 * ends.
 */
#include <engine/qelapientityloader.hpp>

#include <cstring>

namespace
{
// Removes leading and trailing blanks (only ' ') in place.
void TrimBlanks(char* text)
{
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ')
        text[--length] = '\0';
    size_t start = 0;
    while (text[start] == ' ')
        ++start;
    if (start > 0)
        std::memmove(text, text + start, length - start + 1);
}
} // namespace

// Each output buffer needs room for the whole input plus its terminator, as no size is checked.
// Quotes protect blanks and '=' in the key: "my key" = "a = b" gives my key and a = b. Only the
// first unquoted '=' splits; without one, all the text is key and the value stays empty.
void SplitKeyValueAssignment(const char* input, char* key, char* value)
{
    key[0] = '\0';
    value[0] = '\0';
    if (!input)
        return;
    bool inKey = true;
    bool quoted = false;
    size_t keyLength = 0, valueLength = 0;
    for (const char* c = input; *c; ++c)
    {
        if (*c == '"')
        {
            quoted = !quoted;
            continue;
        }
        if (!quoted)
        {
            if (inKey && *c == '=')
            {
                inKey = false;
                continue;
            }
            if (inKey && *c == ' ')
                continue;
        }
        if (inKey)
            key[keyLength++] = *c;
        else
            value[valueLength++] = *c;
    }
    key[keyLength] = '\0';
    value[valueLength] = '\0';
    TrimBlanks(key);
    TrimBlanks(value);
}
