// Tokens of Python source: a kind, a few flags and a byte range. The text is
// sliced from the source when needed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {
class Work;
}

namespace tolvane::python_syntax {

enum class TokenKind : uint8_t {
    EndMarker,
    Newline,
    Indent,
    Dedent,
    Name,
    Number,
    String,
    FStringStart,
    FStringMiddle,
    FStringEnd,
    // The tokenizer has already reported an error for this range.
    Error,
    // Operators and delimiters.
    LPar, RPar, LSqb, RSqb, LBrace, RBrace,
    Colon, Comma, Semi, Plus, Minus, Star, Slash, VBar, Amper, Less, Greater, Equal, Dot, Percent,
    EqEqual, NotEqual, LessEqual, GreaterEqual, Tilde, Circumflex, LeftShift, RightShift, DoubleStar,
    PlusEqual, MinusEqual, StarEqual, SlashEqual, PercentEqual, AmperEqual, VBarEqual, CircumflexEqual,
    LeftShiftEqual, RightShiftEqual, DoubleStarEqual, DoubleSlash, DoubleSlashEqual, At, AtEqual,
    RArrow, Ellipsis, ColonEqual, Exclamation,
    // Keywords, kept contiguous so "is a keyword" is a range test.
    KwFalse, KwNone, KwTrue, KwAnd, KwAs, KwAssert, KwAsync, KwAwait, KwBreak, KwClass, KwContinue,
    KwDef, KwDel, KwElif, KwElse, KwExcept, KwFinally, KwFor, KwFrom, KwGlobal, KwIf, KwImport, KwIn,
    KwIs, KwLambda, KwNonlocal, KwNot, KwOr, KwPass, KwRaise, KwReturn, KwTry, KwWhile, KwWith,
    KwYield,
};

inline bool is_keyword(TokenKind k) { return k >= TokenKind::KwFalse && k <= TokenKind::KwYield; }

// Flags of String and FStringStart tokens.
inline constexpr uint8_t kStrBytes = 1;
inline constexpr uint8_t kStrRaw = 2;
inline constexpr uint8_t kStrF = 4;
inline constexpr uint8_t kStrT = 8;
inline constexpr uint8_t kStrTriple = 16;
// Flags of Number tokens.
inline constexpr uint8_t kNumImaginary = 1;
// Any token: first token of its physical line.
inline constexpr uint8_t kLineStart = 128;

struct Token {
    uint32_t start;
    uint32_t end;
    TokenKind kind;
    uint8_t flags;
};

struct SyntaxError {
    std::string message;
    uint32_t start;
    uint32_t end;
};

// The source text of a token kind, for messages ("':'", "'else'").
std::string_view token_text(TokenKind kind);

struct Tokens {
    std::vector<Token> tokens;
    std::vector<SyntaxError> errors;
    // Byte ranges from a bracket that was never closed to where tokenizing
    // started afresh; what the parser finds there only echoes that error.
    std::vector<std::pair<uint32_t, uint32_t>> unclosed;
};

// Never fails: bad input yields Error tokens and errors, and the stream
// always ends with Newline (when the last line has tokens), the Dedents of
// open blocks, and EndMarker. Errors are the earliest few hundred by
// position. `work`, when given, is ticked per token for the cancellation check.
Tokens tokenize(std::string_view source, Work* work = nullptr);

}  // namespace tolvane::python_syntax
