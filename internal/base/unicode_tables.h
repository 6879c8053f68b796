// Code-point tables behind text.h: simple lower case, simple case folding, printability.
#pragma once

namespace tavoro::base::unicode {

// Simple lower-case mapping (one code point to one); r itself when it has none.
char32_t ToLower(char32_t r);
// Simple case folding (the C and S foldings of Unicode, no Turkic T forms); r itself when it has none.
char32_t Fold(char32_t r);
// Roughly Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and U+0020. False for
// controls, format characters, other spaces, surrogates, private use, noncharacters and values above
// U+10FFFF, and for the unassigned blocks listed in the table; other unassigned code points count as
// printable.
bool IsPrint(char32_t r);

}  // namespace tavoro::base::unicode
