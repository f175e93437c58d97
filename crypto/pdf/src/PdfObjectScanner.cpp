/*
 * A small PDF tokenizer over a file descriptor, used only to find one hexadecimal string among an
 * indirect object's top-level dictionary keys, with its exact byte offsets. Cursor serves bytes
 * through a 64 KiB buffer bounded by a limit, Lexer turns them into tokens that record where they
 * start and end, and Parser skips whole values under a depth cap so that findHexStringValue can
 * walk the dictionary key by key. All three share one Cursor; Parser's lookahead for references
 * rewinds it with seek.
 */
#include "PdfObjectScanner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Quor::Crypto {

namespace {

// skipValue fails past this depth; findHexStringValue starts values of the outermost dictionary at
// depth 1.
constexpr int MaxDepth = 32;

// c is -1 at the end of input, which is neither white space nor a delimiter.
bool isWhite(int c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool isDelimiter(int c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
        c == '%';
}
// Excluding -1 makes every loop over peek() stop at the end of input.
bool isRegular(int c) { return c >= 0 && !isWhite(c) && !isDelimiter(c); }
int hexValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes from a start offset up to a limit, read a buffer at a time.
class Cursor {
public:
    // end_ is start + limit clipped to the file size, e.g. size 1000, start 900, limit 32 MiB
    // gives end_ 1000; a start past the size gives end_ == start, so nothing is read.
    Cursor(int fd, std::uint64_t size, std::uint64_t start, std::uint64_t limit)
        : fd_(fd)
        , end_(start > size ? start : start + std::min(limit, size - start))
        , pos_(start)
    {
    }

    std::uint64_t pos() const { return pos_; }
    void seek(std::uint64_t to) { pos_ = to; }
    // -1 at the end of what may be read, or when reading fails.
    int peek()
    {
        if (pos_ >= end_)
            return -1;
        // A refill happens only when pos_ leaves the buffered window, so seeking back inside it,
        // as the reference lookahead does, reads nothing again.
        if (pos_ < bufferStart_ || pos_ >= bufferStart_ + length_) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer_, end_ - pos_));
            ssize_t got;
            do
                got = ::pread(fd_, buffer_, want, static_cast<off_t>(pos_));
            while (got < 0 && errno == EINTR);
            // A failed or empty read is returned as -1, the same as the end of input.
            if (got <= 0)
                return -1;
            bufferStart_ = pos_;
            length_ = static_cast<std::size_t>(got);
        }
        // The cast keeps byte 0xFF from coming back as -1.
        return static_cast<unsigned char>(buffer_[pos_ - bufferStart_]);
    }
    int get()
    {
        const int c = peek();
        if (c >= 0)
            ++pos_;
        return c;
    }

private:
    int fd_;
    std::uint64_t end_;
    std::uint64_t pos_;
    std::uint64_t bufferStart_ = 0;
    std::size_t length_ = 0;
    char buffer_[65536];
};

enum class Kind {
    Bad,
    Integer,
    Real,
    Name,
    HexString,
    LiteralString,
    DictOpen,
    DictClose,
    ArrayOpen,
    ArrayClose,
    Keyword
};

struct Token {
    Kind kind = Kind::Bad;
    std::string text; // a name without "/", #xx decoded; a keyword or number as written
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::vector<unsigned char> bytes; // a hexadecimal string's bytes
};

class Lexer {
public:
    explicit Lexer(Cursor& in)
        : in_(in)
    {
    }

    Token next()
    {
        skipWhite();
        Token t;
        t.start = in_.pos();
        // The token starts after white space and comments; at the end of input it stays Bad.
        const int c = in_.get();
        if (c < 0)
            return t;
        if (c == '<') {
            if (in_.peek() == '<') {
                in_.get();
                t.kind = Kind::DictOpen;
            } else if (hexString(t.bytes)) {
                t.kind = Kind::HexString;
            }
        } else if (c == '>') {
            // A lone ">" still consumes the byte after it and the token stays Bad.
            if (in_.get() == '>')
                t.kind = Kind::DictClose;
        } else if (c == '[') {
            t.kind = Kind::ArrayOpen;
        } else if (c == ']') {
            t.kind = Kind::ArrayClose;
        } else if (c == '(') {
            if (literalString())
                t.kind = Kind::LiteralString;
        } else if (c == '/') {
            if (name(t.text))
                t.kind = Kind::Name;
        } else if (isRegular(c)) {
            t.text.push_back(static_cast<char>(c));
            // A run longer than 256 bytes is cut here and the rest is lexed as the next token.
            while (isRegular(in_.peek()) && t.text.size() < 256)
                t.text.push_back(static_cast<char>(in_.get()));
            t.kind = classify(t.text);
        }
        t.end = in_.pos();
        return t;
    }

private:
    void skipWhite()
    {
        for (;;) {
            const int c = in_.peek();
            if (isWhite(c)) {
                in_.get();
            } else if (c == '%') {
                // The line break that ends a comment is left to be skipped as white space on the
                // next pass.
                while (in_.peek() >= 0 && in_.peek() != '\n' && in_.peek() != '\r')
                    in_.get();
            } else {
                return;
            }
        }
    }

    bool hexString(std::vector<unsigned char>& out)
    {
        int high = -1;
        for (;;) {
            // At the end of input get() gives -1, hexValue(-1) is -1, so an unterminated string
            // returns false.
            const int c = in_.get();
            if (c == '>')
                break;
            if (isWhite(c))
                continue;
            const int v = hexValue(c);
            if (v < 0)
                return false;
            if (high < 0) {
                high = v;
            } else {
                out.push_back(static_cast<unsigned char>(high << 4 | v));
                high = -1;
            }
        }
        // An odd digit count pads the last digit as a high nibble: <ABC> gives bytes AB C0.
        if (high >= 0)
            out.push_back(static_cast<unsigned char>(high << 4));
        return true;
    }

    bool literalString()
    {
        int depth = 1;
        while (depth > 0) {
            const int c = in_.get();
            if (c < 0)
                return false;
            // The byte after a backslash is skipped whole, so \( and \) leave the depth alone;
            // string contents are not kept.
            if (c == '\\')
                in_.get();
            else if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
        }
        return true;
    }

    bool name(std::string& out)
    {
        while (isRegular(in_.peek())) {
            int c = in_.get();
            // Each #xx is decoded, e.g. /A#20B reads as "A B"; a name over 256 bytes is refused.
            if (c == '#') {
                const int high = hexValue(in_.get());
                const int low = hexValue(in_.get());
                if (high < 0 || low < 0)
                    return false;
                c = high << 4 | low;
            }
            out.push_back(static_cast<char>(c));
            if (out.size() > 256)
                return false;
        }
        return true;
    }

    static Kind classify(const std::string& text)
    {
        // text is never empty here. "+" alone has no digits and is a Keyword, "1.2.3" is one as
        // well at its second dot, "-5" is an Integer and ".5" a Real.
        std::size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
        bool digits = false, dot = false;
        for (; i < text.size(); ++i) {
            if (text[i] >= '0' && text[i] <= '9')
                digits = true;
            else if (text[i] == '.' && !dot)
                dot = true;
            else
                return Kind::Keyword;
        }
        if (!digits)
            return Kind::Keyword;
        return dot ? Kind::Real : Kind::Integer;
    }

    Cursor& in_;
};

class Parser {
public:
    explicit Parser(Cursor& in)
        : in_(in)
        , lexer_(in)
    {
    }

    Token next() { return lexer_.next(); }

    // Skips the value that begins with `first`.
    bool skipValue(const Token& first, int depth)
    {
        if (depth > MaxDepth)
            return false;
        switch (first.kind) {
        case Kind::DictOpen:
            for (;;) {
                // Keys must be names; an odd number of items before ">>" fails at the value or the
                // key.
                const Token key = next();
                if (key.kind == Kind::DictClose)
                    return true;
                if (key.kind != Kind::Name || !skipValue(next(), depth + 1))
                    return false;
            }
        case Kind::ArrayOpen:
            for (;;) {
                const Token item = next();
                if (item.kind == Kind::ArrayClose)
                    return true;
                if (!skipValue(item, depth + 1))
                    return false;
            }
        // Two integers and "R" make one reference. Otherwise the cursor returns to just after the
        // first integer, so in [1 2 3] the 2 and 3 are lexed again as values of their own.
        case Kind::Integer: {
            // "N G R" is one value.
            const std::uint64_t back = in_.pos();
            if (next().kind == Kind::Integer) {
                const Token r = next();
                if (r.kind == Kind::Keyword && r.text == "R")
                    return true;
            }
            in_.seek(back);
            return true;
        }
        case Kind::Real:
        case Kind::Name:
        case Kind::HexString:
        case Kind::LiteralString:
            return true;
        case Kind::Keyword:
            // Any other keyword, such as an "endobj" reached before ">>", fails the skip.
            return first.text == "true" || first.text == "false" || first.text == "null";
        default:
            return false;
        }
    }

private:
    Cursor& in_;
    Lexer lexer_;
};

} // namespace

bool findHexStringValue(
    int fd, std::uint64_t size, std::uint64_t offset, const std::string& key, std::uint64_t limit, HexStringSpan& span)
{
    Cursor in(fd, size, offset, limit);
    Parser parser(in);
    // The object numbers are checked only for being integers, not compared with anything.
    if (parser.next().kind != Kind::Integer || parser.next().kind != Kind::Integer)
        return false;
    const Token obj = parser.next();
    if (obj.kind != Kind::Keyword || obj.text != "obj" || parser.next().kind != Kind::DictOpen)
        return false;
    bool found = false;
    for (;;) {
        const Token name = parser.next();
        // The only true return: the dictionary closed and the key was seen exactly once.
        if (name.kind == Kind::DictClose)
            return found;
        if (name.kind != Kind::Name)
            return false;
        Token value = parser.next();
        // name.text has no "/" and is already #xx-decoded, so "Contents" also matches /Cont#65nts.
        if (name.text != key) {
            if (!parser.skipValue(value, 1))
                return false;
            continue;
        }
        // A repeated key is refused even when both values are hex strings, as is a first value of
        // any other kind.
        if (found || value.kind != Kind::HexString)
            return false;
        found = true;
        // start is the offset of "<" and end the offset just after ">", the positions a byte
        // range's gap is compared with.
        span.start = value.start;
        span.end = value.end;
        span.bytes = std::move(value.bytes);
    }
}

} // namespace Quor::Crypto
