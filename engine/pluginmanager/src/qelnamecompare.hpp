// Class and variable names compare ignoring ASCII case. The registry and the variable lists are
// walked by name for every entity a world creates, so the comparison stops at the first difference
// instead of going through the locale-aware runtime function.
#pragma once

inline bool NamesEqualNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x != y)
        {
            if (x >= 'A' && x <= 'Z')
                x = static_cast<unsigned char>(x + ('a' - 'A'));
            if (y >= 'A' && y <= 'Z')
                y = static_cast<unsigned char>(y + ('a' - 'A'));
            if (x != y)
                return false;
        }
        if (!x)
            return true;
    }
}
